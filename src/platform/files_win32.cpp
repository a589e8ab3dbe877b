#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), text ? _O_TEXT : _O_BINARY);
    if (descriptor >= 0) file = _fdopen(descriptor, text ? "wt" : "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        DeleteFileW(wide.c_str());
        return NewFile::Failed;
    }
    return NewFile::Created;
}

bool finish_file(std::FILE* file, std::string& error)
{
    bool written = std::fflush(file) == 0;
    if (!written) error = std::strerror(errno);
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
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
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

bool make_directory(const std::string& path, std::string& error)
{
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0) return true;
    error = windows_error_text(GetLastError());
    return false;
}

std::string absolute_path(const std::string& path)
{
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return path;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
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
    if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return wide_to_narrow(wide, NarrowEncoding::Utf8);
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

std::FILE* open_for_reading(const std::string& path)
{
    return _wfopen(wide_path(path).c_str(), L"rb");
}

}  // namespace platform
