#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

const char* kind_word(mode_t mode)
{
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

NewFile create_new_file(const std::string& path, FileMode, std::FILE*& file, std::string& error)
{
    file = nullptr;
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // errno is copied at once, because building the message may change it before the EEXIST
        // test.
        const int reason = errno;
        error = std::strerror(reason);
        return reason == EEXIST ? NewFile::NameTaken : NewFile::Failed;
    }
    file = fdopen(descriptor, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        // No stream took over the descriptor, so it is closed here, and the empty file is removed
        // to free its name.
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
    // fclose runs even after a failed flush; its own error is reported only when nothing failed
    // earlier, so the first reason is kept.
    if (std::fclose(file) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    return written;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error)
{
    // rename works only within one file system, so the new file belongs on the same one as its
    // target.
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
    // stat follows links: a link to a folder is a Folder, and a link to nothing is Missing.
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool folder_takes_files(const std::string& folder, std::string& error)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = std::strerror(ENOTDIR);
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
    error = std::strerror(errno);
    return false;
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
    // The root folder already ends in a slash. In /home/u, "./a" and "a" both become "/home/u/a".
    if (folder.back() != '/') folder += '/';
    return folder + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

std::string comparable_path(const std::string& path)
{
    std::vector<std::string> parts;
    const std::string full = absolute_path(path);
    // Splits at slashes and keeps a stack of names: "/a/./b//../c" pushes a and b, ".." removes b,
    // and c follows, giving "/a/c". A ".." at the root is dropped.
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

std::FILE* open_for_reading(const std::string& path, std::string& error)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for good.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    const bool regular = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular || fcntl(descriptor, F_SETFL, 0) != 0) {
        error = regular ? std::strerror(errno) : "it is " + std::string(kind_word(info.st_mode)) + ", not a regular file";
        close(descriptor);
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(descriptor);
    }
    return file;
}

namespace {

// The folder that holds `path`'s last name.
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule of fs.protected_symlinks: a link in a world-writable sticky
// folder is followed only by its owner, or when the folder's owner made it.
bool may_follow(const std::string& link, const struct stat& link_info)
{
    struct stat folder {};
    if (stat(folder_of(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link_info.st_uid == geteuid() || link_info.st_uid == folder.st_uid;
}

OutputTarget refused(const std::string& path, const std::string& reason)
{
    return OutputTarget{OutputWay::Refuse, path, reason};
}

// What a followed link, or a name that is no link, holds.
OutputTarget target_of_kind(const std::string& path, mode_t mode)
{
    if (S_ISREG(mode)) return OutputTarget{OutputWay::Replace, path, std::string()};
    if (S_ISCHR(mode) || S_ISFIFO(mode)) return OutputTarget{OutputWay::WriteInto, path, std::string()};
    return refused(path, "it is " + std::string(kind_word(mode)));
}

}  // namespace

OutputTarget output_target(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return OutputTarget{OutputWay::Replace, path, std::string()};  // a new name; its folder is checked when made
    if (!S_ISLNK(info.st_mode)) return target_of_kind(path, info.st_mode);
    if (!may_follow(path, info)) return refused(path, "it is a link another user made in a shared folder");
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return refused(path, "it is a link to a missing file");
    if (!S_ISREG(target.st_mode)) return target_of_kind(path, target.st_mode);  // /dev/stdout: open follows it
    // A link to a regular file: that file is replaced, and the link stays.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return refused(path, "its link cannot be followed: " + std::string(std::strerror(errno)));
    const std::string file(resolved);
    std::free(resolved);
    return OutputTarget{OutputWay::Replace, file, std::string()};
}

bool write_into(const std::string& path, const std::string& bytes, std::string& error)
{
    // O_NONBLOCK for the open alone: a FIFO nobody reads fails with ENXIO
    // instead of waiting; the writes then wait for a slow reader.
    const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno == ENXIO ? std::string("no program reads it") : std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool written = fstat(descriptor, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    if (!written) error = "it is " + std::string(kind_word(info.st_mode)) + " now";
    if (written && fcntl(descriptor, F_SETFL, 0) != 0) {
        error = std::strerror(errno);
        written = false;
    }
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            error = wrote == 0 ? "it took nothing more" : std::strerror(errno);
            written = false;
        }
    }
    if (close(descriptor) != 0 && written && errno != EINTR) {
        error = std::strerror(errno);
        written = false;
    }
    return written;
}

}  // namespace platform
