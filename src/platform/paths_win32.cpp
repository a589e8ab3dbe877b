#include "platform/paths.h"

#include <windows.h>

#include <string>

#include "platform/text_conversion.h"

namespace platform {

std::string exe_directory()
{
    wchar_t buffer[520] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 520);
    const std::wstring path(buffer, length);
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return std::string();
    return wide_to_narrow(path.substr(0, separator + 1), NarrowEncoding::Ansi);
}

const char* program_file_name()
{
    return "tamsic.exe";
}

char path_separator()
{
    return '\\';
}

bool make_directory(const std::string& path)
{
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

NewFile create_new_file(const std::string& path)
{
    // Full sharing, as the C runtime opens the log afterwards.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::NameTaken : NewFile::Failed;
    }
    CloseHandle(file);
    return NewFile::Created;
}

std::string path_text(const std::string& path)
{
    if (path.empty()) return path;
    const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0) return path;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &wide[0], length);
    return wide_to_narrow(wide, NarrowEncoding::Utf8);
}

bool is_writable_directory(const std::string& path)
{
    // Rights on Windows are told only by trying; a folder that exists counts.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string user_state_directory()
{
    return std::string();
}

bool replace_file(const std::string& from, const std::string& to, std::string& error)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    error = "MoveFileEx failed with Windows error " + std::to_string(GetLastError());
    return false;
}

}  // namespace platform
