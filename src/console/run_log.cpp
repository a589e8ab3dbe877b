#include "console/run_log.h"

#include <fstream>
#include <string>

#include "platform/paths.h"

namespace {
std::ofstream log_file;
std::string remembered_path;
}

std::string exe_directory()
{
    return platform::exe_directory();
}

namespace {

platform::NewFile open_new_log(const std::string& path)
{
    if (log_file.is_open()) return platform::NewFile::Failed;  // one log per run
    const platform::NewFile created = platform::create_new_file(path);
    if (created != platform::NewFile::Created) return created;
    // Text mode: line ends become CR LF on Windows. The C runtime opens with
    // full sharing, so the log can be read while the program runs.
    log_file.open(path, std::ios::out | std::ios::trunc);
    if (!log_file.is_open()) {
        log_file.clear();
        return platform::NewFile::Failed;
    }
    remembered_path = path;
    return platform::NewFile::Created;
}

}  // namespace

bool open_run_log(const std::string& path)
{
    return open_new_log(path) == platform::NewFile::Created;
}

bool open_run_log_named(const std::string& stem)
{
    for (int attempt = 1; attempt <= max_log_name_tries; ++attempt) {
        const std::string suffix = attempt == 1 ? std::string() : "_" + std::to_string(attempt);
        const platform::NewFile result = open_new_log(stem + suffix + ".log");
        if (result != platform::NewFile::NameTaken) return result == platform::NewFile::Created;
    }
    return false;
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

std::string log_path_text()
{
    return platform::path_text(remembered_path);
}

void close_run_log()
{
    if (log_file.is_open()) log_file.close();
    remembered_path.clear();
}
