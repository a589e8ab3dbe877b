#include "platform/interrupt.h"

#include <signal.h>

namespace platform {

namespace {

ControlHandler installed = nullptr;

void on_signal(int number)
{
    if (installed != nullptr && installed(ControlEvent::Interrupt)) return;
    // Not consumed: die of the signal itself, as an interrupted program does.
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void install_control_handler(ControlHandler handler)
{
    installed = handler;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace platform
