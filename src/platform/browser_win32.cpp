/*
 * Hands the page to the shell's "open" verb, which picks the program registered for it; the path
 * goes through UTF-16 so that it does not depend on the ANSI code page.
 */
#include "platform/browser.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/text_conversion.h"

namespace platform {

bool can_open_browser()
{
    return true;
}

bool open_in_browser(const std::string& path, std::string& error)
{
    const std::wstring wide = utf8_to_wide(path);
    // An empty result stops here, before the shell is asked to open an empty name.
    if (wide.empty()) {
        error = "the page's path cannot be converted";
        return false;
    }
    // Values above 32 mean success.
    const INT_PTR result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        error = "Windows could not open the page (ShellExecute error " + std::to_string(result) + ")";
        return false;
    }
    return true;
}

}  // namespace platform
