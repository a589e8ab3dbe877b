#include "platform/paths.h"

#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

std::string exe_directory()
{
    // The kernel's link names the running image, whatever argv[0] says.
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::string();
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* program_file_name()
{
    return "tamsic";
}

char path_separator()
{
    return '/';
}

bool is_writable_directory(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = std::strerror(ENOENT);
        return false;
    }
    if (!folder_takes_files(path, error)) return false;
    // Root may write anywhere; /usr still is no place for a run's logs.
    if (path.rfind("/usr/", 0) != 0) return true;
    error = "programs' folders under /usr are kept read-only";
    return false;
}

namespace {

// An XDG base folder: only an absolute setting of `variable` counts (a
// relative one is to be ignored), else `under_home` below $HOME.
std::string xdg_directory(const char* variable, const char* under_home)
{
    const char* set = std::getenv(variable);
    if (set != nullptr && set[0] == '/') return set;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + under_home;
    return std::string();
}

}  // namespace

std::string user_state_directory()
{
    return xdg_directory("XDG_STATE_HOME", "/.local/state");
}

std::string user_config_directory()
{
    return xdg_directory("XDG_CONFIG_HOME", "/.config");
}

}  // namespace platform
