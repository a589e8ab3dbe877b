// The run's single log file: plain text, flushed after every write.
#pragma once

#include <string>

std::string exe_directory();  // ends with its separator; empty when unknown
// Opens a log under a name no file has yet; never opens over an existing
// file, so runs started in the same second cannot share one.
bool open_run_log(const std::string& path);
// Opens stem + ".log", or stem + "_2.log", "_3.log" ... when that name is
// taken; after max_log_name_tries names, or any other failure, no log and
// `error` says why in one line.
constexpr int max_log_name_tries = 100;
bool open_run_log_named(const std::string& stem, std::string& error);
bool run_log_is_open();
// Every write is checked: the first that fails is said once through the
// trouble writer, and the log takes nothing more. A RESULT line that no log
// takes (none is open, or it failed) goes to the trouble writer too.
// Every line but the result line: one that would start like a result line
// is moved a blank to the right.
void log_line(const std::string& text);
void log_write(const std::string& text);  // no line end; flushed
// The run's result line, the one line of the log that starts "RESULT|".
void log_result_line(const std::string& line);
// log_line for a line standard error shows already (a card's result line
// among them, taken as it is): it is not shown again.
void log_shown_line(const std::string& text);
// Where the log's trouble is said: standard error unless the console sets
// a writer of its own (which must not write to the log).
void set_log_trouble_writer(void (*writer)(const std::string& line));
std::string log_path();  // UTF-8, as every path; empty when no log is open
void close_run_log();
// The first line of every log: the program, its version and when it started.
std::string log_header_line(bool demo);
