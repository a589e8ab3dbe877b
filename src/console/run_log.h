// The run's single log file: plain text, flushed after every write.
#pragma once

#include <string>

std::string exe_directory();  // ends with its separator; empty when unknown
bool open_run_log(const std::string& path);
bool run_log_is_open();
void log_line(const std::string& text);
void log_write(const std::string& text);  // no line end; flushed
std::string log_path();
void close_run_log();
