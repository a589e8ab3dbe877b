// Opening a page in the system's default browser.
#pragma once

#include <string>

namespace platform {

// Whether a browser can be shown: always on Windows; elsewhere only with a
// display (DISPLAY or WAYLAND_DISPLAY) and xdg-open on the PATH.
bool can_open_browser();

// Hands `path` (a narrow path, as the log's) to the default browser and does
// not wait for it. False with a one-line reason when it cannot be handed on.
bool open_in_browser(const std::string& path, std::string& error);

}  // namespace platform
