#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool make_directory(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

NewFile create_new_file(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return errno == EEXIST ? NewFile::NameTaken : NewFile::Failed;
    close(descriptor);
    return NewFile::Created;
}

std::string path_text(const std::string& path)
{
    return path;
}

bool is_writable_directory(const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // Root may write anywhere; /usr still is no place for a run's logs.
    if (path.rfind("/usr/", 0) == 0) return false;
    return access(path.c_str(), W_OK | X_OK) == 0;
}

std::string user_state_directory()
{
    // Only an absolute XDG_STATE_HOME counts; a relative one is to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
    return std::string();
}

bool replace_file(const std::string& from, const std::string& to, std::string& error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace platform
