#include "console/run_log.h"

#include <cstdio>
#include <string>

#include "console/format.h"
#include "console/outside_text.h"
#include "console/product.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {
std::FILE* log_file = nullptr;
std::string remembered_path;
}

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
    if (log_file == nullptr) return;
    const std::string safe = not_a_result_line(text);
    std::fwrite(safe.data(), 1, safe.size(), log_file);
    std::fflush(log_file);
}

void log_result_line(const std::string& line)
{
    if (log_file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), log_file);
    std::fputc('\n', log_file);
    std::fflush(log_file);
}

void log_line(const std::string& text)
{
    log_result_line(not_a_result_line(text));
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
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
    remembered_path.clear();
}
