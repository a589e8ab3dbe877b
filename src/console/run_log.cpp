#include "console/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "console/format.h"
#include "console/outside_text.h"
#include "console/product.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

void write_to_standard_error(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

std::mutex log_lock;  // the stop watchdog may write while the main thread does
std::FILE* log_file = nullptr;
std::string remembered_path;
bool log_failed = false;  // a write failed: said once, and nothing more is tried
void (*trouble_writer)(const std::string&) = write_to_standard_error;

// Appends `text` to the open log; false, with the reason the first time a
// write fails, when the log did not take it whole.
bool append(const std::string& text, bool line_end, std::string& failure)
{
    const std::lock_guard<std::mutex> hold(log_lock);
    if (log_file == nullptr || log_failed) return false;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), log_file) == text.size() &&
                         (!line_end || std::fputc('\n', log_file) != EOF) && std::fflush(log_file) == 0;
    if (written) return true;
    log_failed = true;
    failure = "  Could not write the run log " + remembered_path + ": " +
              (errno != 0 ? std::strerror(errno) : "the disk took only part of it");
    return false;
}

bool is_result_line(const std::string& text)
{
    return text.rfind(result_line_mark, 0) == 0;
}

// A log that could not take a line says so once; a RESULT line that no
// log took goes to standard error, so that no run loses its verdict.
void write_line(const std::string& text, bool line_end)
{
    std::string failure;
    if (append(text, line_end, failure)) return;
    if (!failure.empty()) trouble_writer(failure);
    if (is_result_line(text)) trouble_writer(text);
}

}  // namespace

std::string exe_directory()
{
    return platform::exe_directory();
}

namespace {

platform::NewFile open_new_log(const std::string& path, std::string& error)
{
    if (log_file != nullptr) {
        error = "a log is open already";  // one log per run
        return platform::NewFile::Failed;
    }
    // Text mode: line ends become CR LF on Windows. Full sharing, so the log
    // can be read while the program runs.
    const platform::NewFile created = platform::create_new_file(path, platform::FileMode::Text, log_file, error);
    // Set only on success, so after a failed open log_path() stays as it was: empty, or the path
    // of the log already open.
    if (created == platform::NewFile::Created) remembered_path = path;
    return created;
}

}  // namespace

bool open_run_log(const std::string& path)
{
    std::string error;
    return open_new_log(path, error) == platform::NewFile::Created;
}

bool open_run_log_named(const std::string& stem, std::string& error)
{
    // A taken name alone leads to another try; any other failure ends the loop at once. Attempt 1
    // has no suffix and attempt 2 gives _2, so the last name tried is _100.
    for (int attempt = 1; attempt <= max_log_name_tries; ++attempt) {
        const std::string suffix = attempt == 1 ? std::string() : "_" + std::to_string(attempt);
        const std::string path = stem + suffix + ".log";
        const platform::NewFile result = open_new_log(path, error);
        if (result == platform::NewFile::Created) return true;
        if (result == platform::NewFile::Failed) {
            error = "cannot create " + path + ": " + error;
            return false;
        }
    }
    error = "every name from " + stem + ".log to _" + std::to_string(max_log_name_tries) + ".log is taken";
    return false;
}

bool run_log_is_open()
{
    return log_file != nullptr;
}

void log_write(const std::string& text)
{
    write_line(not_a_result_line(text), false);
}

void log_result_line(const std::string& line)
{
    write_line(line, true);
}

void log_line(const std::string& text)
{
    write_line(not_a_result_line(text), true);
}

void log_shown_line(const std::string& text)
{
    std::string failure;
    if (!append(text, true, failure) && !failure.empty()) trouble_writer(failure);
}

void set_log_trouble_writer(void (*writer)(const std::string& line))
{
    trouble_writer = writer != nullptr ? writer : write_to_standard_error;
}

std::string log_path()
{
    return remembered_path;
}

std::string log_header_line(bool demo)
{
    return format_text("%s v%s - %s - %s - started %s%s", product_name, product_version, product_maker,
                       product_tagline, local_timestamp().c_str(), demo ? " (demo mode)" : "");
}

void close_run_log()
{
    std::string failure;
    {
        const std::lock_guard<std::mutex> hold(log_lock);
        if (log_file != nullptr && std::fclose(log_file) != 0 && !log_failed)
            failure = "  Could not write the run log " + remembered_path + ": " + std::strerror(errno);
        log_file = nullptr;
        log_failed = false;
        remembered_path.clear();
    }
    if (!failure.empty()) trouble_writer(failure);
}
