#include "platform/text_conversion.h"

#include <windows.h>

namespace platform {

std::string wide_to_narrow(const std::wstring& text, NarrowEncoding encoding)
{
    if (text.empty()) return std::string();
    const UINT code_page = encoding == NarrowEncoding::Utf8 ? CP_UTF8 : CP_ACP;
    const int wide_length = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(code_page, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), wide_length, &result[0], length, nullptr, nullptr);
    return result;
}

}  // namespace platform
