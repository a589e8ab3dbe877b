#include "platform/paths.h"

#include "platform/files.h"

#include <windows.h>

#include <string>

#include "platform/text_conversion.h"
#include "platform/wide_path_win32.h"

namespace platform {

std::string exe_directory()
{
    // The buffer grows until the whole path fits: a program deep in a long
    // path must still find its own folder.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return std::string();
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return std::string();
    return wide_to_narrow(path.substr(0, separator + 1), NarrowEncoding::Utf8);
}

const char* program_file_name()
{
    return "tamsic.exe";
}

char path_separator()
{
    return '\\';
}

bool is_writable_directory(const std::string& path, std::string& error)
{
    return folder_takes_files(path, error);
}

std::string user_state_directory()
{
    return std::string();
}

std::string user_config_directory()
{
    const wchar_t* roaming = _wgetenv(L"APPDATA");
    if (roaming == nullptr || roaming[0] == L'\0') return std::string();
    return wide_to_narrow(roaming, NarrowEncoding::Utf8);
}

}  // namespace platform
