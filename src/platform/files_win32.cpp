#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text_conversion.h"
#include "platform/wide_path_win32.h"

namespace platform {

NewFile create_new_file(const std::string& path, FileMode mode, std::FILE*& file, std::string& error)
{
    file = nullptr;
    const std::wstring wide = wide_path(path);
    // Full sharing: the log can be read, and even removed, while it is written.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = windows_error_text(code);
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? NewFile::NameTaken : NewFile::Failed;
    }
    const bool text = mode == FileMode::Text;
    // On success the descriptor owns the handle, and after _fdopen the stream owns the descriptor;
    // only the outermost owner may be closed.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), text ? _O_TEXT : _O_BINARY);
    if (descriptor >= 0) file = _fdopen(descriptor, text ? "wt" : "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        // _close also closes the handle beneath; CloseHandle is for the case where no descriptor
        // was made.
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        // Removes the file just created, so that a later try does not find the name taken.
        DeleteFileW(wide.c_str());
        return NewFile::Failed;
    }
    return NewFile::Created;
}

bool finish_file(std::FILE* file, std::string& error)
{
    bool written = std::fflush(file) == 0;
    if (!written) error = std::strerror(errno);
    // fflush only hands the C buffer to the system; this call pushes it on to the disk, so it has
    // to come second.
    if (written && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == 0) {
        error = windows_error_text(GetLastError());
        written = false;
    }
    if (std::fclose(file) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    return written;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error)
{
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    // A reader (an editor, a virus scanner, another run's rename) may hold the
    // target for a moment; Windows then refuses the move, so try again a while.
    DWORD code = 0;
    // At most 60 tries with 50 ms between them, about 3 seconds in all; other errors end the loop
    // at once.
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        // A folder as target is refused with access denied too, and waiting would not change that.
        // The code was saved before this call, which may overwrite the last error.
        if (path_kind(to) == PathKind::Folder) break;
        Sleep(50);
    }
    error = windows_error_text(code);
    return false;
}

bool remove_file(const std::string& path)
{
    return DeleteFileW(wide_path(path).c_str()) != 0;
}

PathKind path_kind(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::Other;
}

bool folder_takes_files(const std::string& folder, std::string& error)
{
    // Rights on Windows are told only by trying; a folder that exists counts.
    const DWORD attributes = GetFileAttributesW(wide_path(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = windows_error_text(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = windows_error_text(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool make_directory(const std::string& path, std::string& error)
{
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0) return true;
    error = windows_error_text(GetLastError());
    return false;
}

// Falls back to the path as given whenever a step fails.
std::string absolute_path(const std::string& path)
{
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return path;
    // With no buffer, the size returned includes the terminating null; the second call returns the
    // length without it. A length of needed or more therefore means the result did not fit.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    // Takes the long-path prefix off again. The UNC form is tested first because the shorter
    // prefix matches it too: \\?\UNC\server\share becomes \\server\share, and \\?\C:\a becomes
    // C:\a.
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        full = L"\\\\" + full.substr(8);
    } else if (full.rfind(L"\\\\?\\", 0) == 0) {
        full = full.substr(4);
    }
    return wide_to_narrow(full, NarrowEncoding::Utf8);
}

std::string comparable_path(const std::string& path)
{
    // The full path name already has one separator and no "." or "..";
    // NTFS names differ only in case as the system folds it.
    std::wstring wide = utf8_to_wide(absolute_path(path));
    // Upper-cased in place for comparison, so the result is a key rather than a name to show.
    if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return wide_to_narrow(wide, NarrowEncoding::Utf8);
}

namespace {

// Opens what `path` names as it stands, never creating it; full sharing.
HANDLE open_existing(const std::string& path, DWORD access)
{
    return CreateFileW(wide_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_device_or_pipe(HANDLE handle)
{
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// A named pipe's server counts every open as a client: such a name is
// written into without a look first.
bool names_pipe(const std::string& path)
{
    return path.rfind("\\\\.\\pipe\\", 0) == 0 || path.rfind("//./pipe/", 0) == 0;
}

}  // namespace

std::FILE* open_for_reading(const std::string& path, std::string& error)
{
    if (names_pipe(path)) {
        error = "it is a pipe, not a regular file";
        return nullptr;
    }
    HANDLE handle = open_existing(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        // Worded as the C library words them, the same on every system.
        const DWORD code = GetLastError();
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = missing ? std::strerror(ENOENT) : code == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                                                             : windows_error_text(code);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!regular) {
        error = "it is not a regular file";
        CloseHandle(handle);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        error = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        _close(descriptor);
    }
    return file;
}

OutputTarget output_target(const std::string& path)
{
    if (names_pipe(path)) return OutputTarget{OutputWay::WriteInto, path, std::string()};
    // NUL, CON and the like have no attributes worth trusting: the handle's
    // type tells a device from a file.
    HANDLE handle = open_existing(path, 0);
    // A console (CON) opens only for reading or writing.
    if (handle == INVALID_HANDLE_VALUE) handle = open_existing(path, GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) return OutputTarget{OutputWay::Replace, path, std::string()};
    const bool device = is_device_or_pipe(handle);
    CloseHandle(handle);
    if (device) return OutputTarget{OutputWay::WriteInto, path, std::string()};
    if (path_kind(path) == PathKind::Folder) return OutputTarget{OutputWay::Refuse, path, "it is a folder"};
    return OutputTarget{OutputWay::Replace, path, std::string()};
}

bool write_into(const std::string& path, const std::string& bytes, std::string& error)
{
    HANDLE handle = open_existing(path, GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        error = windows_error_text(GetLastError());
        return false;
    }
    bool written = is_device_or_pipe(handle);
    if (!written) error = "it is a file now, not a device";
    for (std::size_t done = 0; written && done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr) == 0 || wrote == 0) {
            error = windows_error_text(GetLastError());
            written = false;
        }
        done += wrote;
    }
    CloseHandle(handle);
    return written;
}

}  // namespace platform
