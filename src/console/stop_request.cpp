/*
 * Turns control events into a raised flag and a wakeup for the watchdog thread. An event is
 * consumed while a sweep is armed or an earlier request is still being answered, provided a flag
 * is registered.
 */
#include "console/stop_request.h"

std::atomic<bool> stop_requested{false};

namespace {
// Read on the system's signal/control thread, so all are atomics.
std::atomic<std::atomic<bool>*> registered_flag{nullptr};
std::atomic<bool> stop_armed{false};
std::atomic<bool> answering{false};
std::atomic<bool> session_ending{false};
}  // namespace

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
    if (!stop_armed.load() && !answering.load()) return false;
    std::atomic<bool>* flag = registered_flag.load();
    if (flag == nullptr) return false;
    flag->exchange(true);
    // Stored before the wakeup, so the woken thread finds the right exit status; stop_answered()
    // leaves it set.
    if (event == platform::ControlEvent::Close) session_ending.store(true);
    answering.store(true);
    platform::post_control_wakeup();
    return true;
}

bool stop_being_answered()
{
    return answering.load();
}

void stop_answered()
{
    answering.store(false);
}

int session_end_exit_status()
{
    return session_ending.load() ? platform::close_exit_status() : 0;
}
