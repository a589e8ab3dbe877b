// UTF-8 paths as the wide Windows file calls take them.
#pragma once

#include <string>

namespace platform {

// `path` in UTF-16; a path whose full form is too long for the classic
// limit (MAX_PATH) is made absolute and given the \\?\ prefix, which lifts it.
std::wstring wide_path(const std::string& path);

// The text of a Windows error code, in one line without its final period;
// "Windows error N" when the system has no text for it.
std::string windows_error_text(unsigned long code);

}  // namespace platform
