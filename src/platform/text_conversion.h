// Conversions between UTF-16 (Windows wide) text and multibyte text.
#pragma once

#include <string>

namespace platform {

enum class NarrowEncoding { Ansi, Utf8 };

// Empty on empty input or when the conversion fails.
std::string wide_to_narrow(const std::wstring& text, NarrowEncoding encoding);

// UTF-8 to UTF-16 for the wide Windows calls; empty on empty input or when
// the conversion fails. Windows only: nothing else needs wide text.
std::wstring utf8_to_wide(const std::string& text);

}  // namespace platform
