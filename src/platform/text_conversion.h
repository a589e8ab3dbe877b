// UTF-16 (Windows wide) text to multibyte text.
#pragma once

#include <string>

namespace platform {

enum class NarrowEncoding { Ansi, Utf8 };

// Empty on empty input or when the conversion fails.
std::string wide_to_narrow(const std::wstring& text, NarrowEncoding encoding);

}  // namespace platform
