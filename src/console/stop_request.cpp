#include "console/stop_request.h"

std::atomic<bool> stop_requested{false};

namespace {
// Read on the system's signal/control thread, so both are atomics.
std::atomic<std::atomic<bool>*> registered_flag{nullptr};
std::atomic<bool> stop_armed{false};
}

void register_stop_flag(std::atomic<bool>* flag)
{
    registered_flag.store(flag);
}

void set_stop_armed(bool on)
{
    stop_armed.store(on);
}

bool console_control_handler(platform::ControlEvent event)
{
    if (event == platform::ControlEvent::Close) return false;
    if (!stop_armed.load()) return false;
    std::atomic<bool>* flag = registered_flag.load();
    if (flag == nullptr) return false;
    flag->exchange(true);
    return true;
}
