#include "platform/interrupt.h"

#include <windows.h>

namespace platform {

namespace {

ControlHandler installed = nullptr;

BOOL WINAPI on_console_event(DWORD type)
{
    if (installed == nullptr) return FALSE;
    const ControlEvent event = type == CTRL_C_EVENT ? ControlEvent::Interrupt
                               : type == CTRL_BREAK_EVENT ? ControlEvent::Break
                                                          : ControlEvent::Close;
    return installed(event) ? TRUE : FALSE;
}

}  // namespace

void install_control_handler(ControlHandler handler)
{
    installed = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
