#include "platform/interrupt.h"

#include <signal.h>

#include "platform/terminal.h"

namespace platform {

namespace {

ControlHandler installed = nullptr;
volatile sig_atomic_t consumed_close_signal = 0;

ControlEvent event_of(int number)
{
    return number == SIGINT ? ControlEvent::Interrupt : ControlEvent::Close;
}

void on_signal(int number)
{
    // Noted first: when the close is not consumed the process ends anyway.
    if (event_of(number) == ControlEvent::Close) consumed_close_signal = number;
    if (installed != nullptr && installed(event_of(number))) return;
    // Not consumed: die of the signal itself, as an interrupted program does,
    // leaving the terminal's title and colours as they were found.
    restore_terminal_after_signal();
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void install_control_handler(ControlHandler handler)
{
    installed = handler;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

int close_exit_status()
{
    return consumed_close_signal == 0 ? 0 : 128 + consumed_close_signal;
}

}  // namespace platform
