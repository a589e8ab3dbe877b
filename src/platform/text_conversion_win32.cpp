/*
 * Converts text with the system's own converters, each called twice: once without a buffer to
 * learn the size, once to fill a string of that size.
 */
#include "platform/text_conversion.h"

#include <windows.h>

namespace platform {

std::string wide_to_narrow(const std::wstring& text, NarrowEncoding encoding)
{
    if (text.empty()) return std::string();
    const UINT code_page = encoding == NarrowEncoding::Utf8 ? CP_UTF8 : CP_ACP;
    // An explicit length, not -1, keeps a terminating null out of the count and the result.
    const int wide_length = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(code_page, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), wide_length, &result[0], length, nullptr, nullptr);
    return result;
}

std::wstring utf8_to_wide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int narrow_length = static_cast<int>(text.size());
    // With flags 0, malformed UTF-8 turns into replacement characters instead of failing the call.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_length, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_length, &wide[0], length);
    return wide;
}

}  // namespace platform
