#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

NewFile create_new_file(const std::string& path, FileMode, std::FILE*& file, std::string& error)
{
    file = nullptr;
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int reason = errno;
        error = std::strerror(reason);
        return reason == EEXIST ? NewFile::NameTaken : NewFile::Failed;
    }
    file = fdopen(descriptor, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(descriptor);
        unlink(path.c_str());
        return NewFile::Failed;
    }
    return NewFile::Created;
}

bool finish_file(std::FILE* file, std::string& error)
{
    // fsync before the rename: after a power cut the name must not point at
    // a file whose data never reached the disk.
    bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!written) error = std::strerror(errno);
    if (std::fclose(file) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    return written;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool remove_file(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

PathKind path_kind(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool make_directory(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), 0777) == 0) return true;
    error = std::strerror(errno);
    return false;
}

std::string absolute_path(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return path;
    std::string folder(buffer.data());
    if (folder.back() != '/') folder += '/';
    return folder + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

std::string comparable_path(const std::string& path)
{
    std::vector<std::string> parts;
    const std::string full = absolute_path(path);
    for (std::size_t start = 0; start <= full.size();) {
        std::size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts) joined += "/" + part;
    return joined.empty() ? "/" : joined;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

std::FILE* open_for_reading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

}  // namespace platform
