#include "console/file_output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/files.h"

namespace {

constexpr int max_temporary_tries = 100;

std::size_t name_start(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

// The folder a new file at `path` goes in, as the system takes it.
std::string folder_of(const std::string& path)
{
    const std::size_t start = name_start(path);
    if (start == 0) return ".";
    const std::string folder = path.substr(0, start);
    // "/" and "C:\" are folders with their separator; others need none.
    if (start == 1 || (start == 3 && folder[1] == ':')) return folder;
    return folder.substr(0, start - 1);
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

// 16 hexadecimal digits from the system's random source.
std::string unguessable_token()
{
    static std::random_device source;
    const unsigned long long value = (static_cast<unsigned long long>(source()) << 32) ^ source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// Tests hold the finished temporary file a while before its rename, so
// that two runs' renames surely overlap; unset in every real run.
void test_pause_before_rename()
{
    const char* pause = std::getenv("ORVALEN_TEST_RENAME_PAUSE_MS");
    if (pause != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
}

// Creates a temporary file for `path` under a new unguessable name;
// `temporary` names it, also when that failed.
std::FILE* create_temporary(const std::string& path, std::string& temporary, std::string& error)
{
    std::FILE* file = nullptr;
    for (int tries = 0; tries < max_temporary_tries; ++tries) {
        temporary = temporary_name(path, unguessable_token());
        if (platform::create_new_file(temporary, platform::FileMode::Binary, file, error) != platform::NewFile::NameTaken)
            break;
    }
    return file;
}

bool write_whole(std::FILE* file, const std::string& text, std::string& error)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written) error = errno != 0 ? std::strerror(errno) : "the disk took only part of it";
    std::string finish_error;
    if (!platform::finish_file(file, finish_error) && written) {
        error = finish_error;
        return false;
    }
    return written;
}

// No file of an earlier run may stand for this one: what could not be
// replaced goes.
void remove_stale(const std::string& path, std::string& error)
{
    if (platform::path_kind(path) != platform::PathKind::Other) return;
    error += platform::remove_file(path) ? " (the old file was removed)" : " (the old file could not be removed)";
}

}  // namespace

std::string temporary_name(const std::string& path, const std::string& token)
{
    const std::size_t start = name_start(path);
    const std::string suffix = "." + token + ".tmp";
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

bool write_output_file(const std::string& path, const std::string& text, std::string& error)
{
    const platform::OutputTarget target = platform::output_target(path);
    switch (target.way) {
    case platform::OutputWay::Refuse: error = "cannot write to " + path + ": " + target.reason; return false;
    case platform::OutputWay::WriteInto:
        if (platform::write_into(target.path, text, error)) return true;
        error = "cannot write to " + path + ": " + error;
        return false;
    case platform::OutputWay::Replace: break;
    }
    if (write_file_atomically(target.path, text, error)) return true;
    remove_stale(target.path, error);
    return false;
}

bool check_output_path(const std::string& path, std::string& error)
{
    const platform::OutputTarget target = platform::output_target(path);
    if (target.way == platform::OutputWay::Refuse) {
        error = target.reason;
        return false;
    }
    if (target.way == platform::OutputWay::WriteInto) return true;
    const std::string folder = folder_of(target.path);
    std::string reason;
    if (platform::folder_takes_files(folder, reason)) return true;
    error = "its folder '" + folder + "': " + reason;
    return false;
}
