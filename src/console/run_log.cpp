#include "console/run_log.h"

#include <fstream>

#include "platform/paths.h"

namespace {
std::ofstream log_file;
std::string remembered_path;
}

std::string exe_directory()
{
    return platform::exe_directory();
}

bool open_run_log(const std::string& path)
{
    if (log_file.is_open()) return false;  // one log per run
    // Text mode: line ends become CR LF on Windows. The C runtime opens with
    // full sharing, so the log can be read while the program runs.
    log_file.open(path, std::ios::out | std::ios::trunc);
    if (!log_file.is_open()) {
        log_file.clear();
        return false;
    }
    remembered_path = path;
    return true;
}

bool run_log_is_open()
{
    return log_file.is_open();
}

void log_write(const std::string& text)
{
    if (!log_file.is_open()) return;
    log_file << text;
    log_file.flush();
}

void log_line(const std::string& text)
{
    if (!log_file.is_open()) return;
    log_file << text << '\n';
    log_file.flush();
}

std::string log_path()
{
    return remembered_path;
}

void close_run_log()
{
    if (log_file.is_open()) log_file.close();
    remembered_path.clear();
}
