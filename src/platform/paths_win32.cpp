#include "platform/paths.h"

#include <windows.h>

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

}  // namespace platform
