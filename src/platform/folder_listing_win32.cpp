#include "platform/folder_listing.h"

#include <windows.h>

#include "platform/text_conversion.h"
#include "platform/wide_path_win32.h"

namespace platform {

namespace {

// FILETIME counts 100 ns steps since 1601.
double unix_seconds(const FILETIME& time)
{
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7 - 11644473600.0;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = wide_path(folder + "\\*");
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
        error = windows_error_text(code);
        return false;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry found;
        found.name = wide_to_narrow(name, NarrowEncoding::Utf8);
        const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        found.regular_file = (data.dwFileAttributes & not_plain) == 0;
        found.modified_seconds = unix_seconds(data.ftLastWriteTime);
        entries.push_back(found);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return true;
}

}  // namespace platform
