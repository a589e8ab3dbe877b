// Which system the program runs on, for the few texts that name the
// system's own tools (Device Manager on Windows, the kernel log on Linux).
#pragma once

namespace platform {

bool on_windows();

}  // namespace platform
