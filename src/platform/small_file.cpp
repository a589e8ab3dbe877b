// Reading a whole small file, the same on every system once it is open.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files.h"

namespace platform {

bool read_small_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error)
{
    std::FILE* file = open_for_reading(path, error);
    if (file == nullptr) return false;
    std::string read;
    char buffer[16384];
    std::size_t got = 0;
    do {
        got = std::fread(buffer, 1, sizeof buffer, file);
        read.append(buffer, got);
    } while (got == sizeof buffer && read.size() <= max_bytes);
    const bool failed = std::ferror(file) != 0;
    if (failed) error = std::strerror(errno);
    std::fclose(file);
    if (failed) return false;
    if (read.size() > max_bytes) {
        error = "it is larger than " + std::to_string(max_bytes / 1024) + " KiB";
        return false;
    }
    bytes = std::move(read);
    return true;
}

}  // namespace platform
