#include "console/file_output.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/files.h"

namespace {

constexpr int max_temporary_tries = 100;

std::size_t name_start(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

// Longest prefix of `name` of at most `limit` bytes that ends between two
// UTF-8 characters.
std::string utf8_prefix(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Tests hold the finished temporary file a while before its rename, so
// that two runs' renames surely overlap; unset in every real run.
void test_pause_before_rename()
{
    const char* pause = std::getenv("ORVALEN_TEST_RENAME_PAUSE_MS");
    if (pause != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
}

// Creates this run's temporary file for `path` under the first name that
// no other file has; `temporary` names it, also when that failed.
std::FILE* create_temporary(const std::string& path, std::string& temporary, std::string& error)
{
    // Across calls: a wizard run writes the report once per test, and cards
    // tested at once write their pages at the same time.
    static std::atomic<int> attempts{0};
    const unsigned long process = platform::process_id();
    std::FILE* file = nullptr;
    for (int tries = 0; tries < max_temporary_tries; ++tries) {
        temporary = temporary_name(path, process, ++attempts);
        if (platform::create_new_file(temporary, platform::FileMode::Binary, file, error) != platform::NewFile::NameTaken)
            break;
    }
    return file;
}

bool write_whole(std::FILE* file, const std::string& text, std::string& error)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written) error = "the disk took only part of it";
    std::string finish_error;
    if (!platform::finish_file(file, finish_error) && written) {
        error = finish_error;
        return false;
    }
    return written;
}

}  // namespace

std::string temporary_name(const std::string& path, unsigned long process, int attempt)
{
    const std::size_t start = name_start(path);
    const std::string suffix = "." + std::to_string(process) + "-" + std::to_string(attempt) + ".tmp";
    const std::size_t room = platform::max_file_name_bytes - suffix.size();
    return path.substr(0, start) + utf8_prefix(path.substr(start), room) + suffix;
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string& error)
{
    if (platform::path_kind(path) == platform::PathKind::Folder) {
        error = "cannot replace " + path + ": it is a folder";
        return false;
    }
    std::string temporary;
    std::FILE* file = create_temporary(path, temporary, error);
    if (file == nullptr) {
        error = "cannot create " + temporary + ": " + error;
        return false;
    }
    if (!write_whole(file, text, error)) {
        platform::remove_file(temporary);
        error = "cannot write " + temporary + ": " + error;
        return false;
    }
    test_pause_before_rename();
    if (platform::replace_file(temporary, path, error)) return true;
    platform::remove_file(temporary);
    error = "cannot replace " + path + ": " + error;
    return false;
}
