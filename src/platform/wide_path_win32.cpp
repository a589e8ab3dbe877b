/*
 * Prepares paths for the wide Windows file calls and turns error codes into one-line text. A path
 * is converted to UTF-16, measured in its absolute form and given the long-path prefix only when
 * that form reaches the classic limit.
 */
#include "platform/wide_path_win32.h"

#include <windows.h>

#include "platform/text_conversion.h"

namespace platform {

namespace {

// Room for the 8.3 name that CreateDirectory insists on below MAX_PATH.
constexpr std::size_t classic_path_limit = MAX_PATH - 12;

std::wstring full_path(const std::wstring& path)
{
    // Asked with no buffer, the call returns the size including the final null; the second call
    // returns the length without it. A second result of needed or more means the path no longer
    // fits, for instance after a change of current folder.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return std::wstring();
    full.resize(length);
    return full;
}

}  // namespace

std::wstring wide_path(const std::string& path)
{
    const std::wstring wide = utf8_to_wide(path);
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    // A short relative name may still be long beside a deep current folder.
    const std::wstring full = full_path(wide);
    // Below 248 characters, or when the full form cannot be had, the path goes back as given, even
    // if relative.
    if (full.empty() || full.size() < classic_path_limit) return wide;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

std::string windows_error_text(unsigned long code)
{
    // The system allocates the message and stores its address here, hence the cast below;
    // LocalFree must release it.
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // Line breaks left inside a longer message become spaces, to keep it on one line.
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    if (text.empty()) return "Windows error " + std::to_string(code);
    return wide_to_narrow(text, NarrowEncoding::Utf8);
}

}  // namespace platform
