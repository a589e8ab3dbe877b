#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

ControlHandler installed = nullptr;
std::atomic<bool> close_consumed{false};
HANDLE wakeup = nullptr;  // a semaphore: one count per post

// What the system gives a console program that a control event ended.
constexpr int interrupted_exit_status = static_cast<int>(0xC000013AUL);

BOOL WINAPI on_console_event(DWORD type)
{
    if (installed == nullptr) return FALSE;
    const ControlEvent event = type == CTRL_C_EVENT ? ControlEvent::Interrupt
                               : type == CTRL_BREAK_EVENT ? ControlEvent::Break
                                                          : ControlEvent::Close;
    // Noted first: when the close is not consumed the process ends anyway.
    if (event == ControlEvent::Close) close_consumed.store(true);
    if (!installed(event)) return FALSE;
    // The process ends as soon as this handler returns from a close, log-off
    // or shutdown event. Waiting here gives the main thread the time the
    // system allows to stop the sweep, report and exit.
    if (event == ControlEvent::Close) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void install_control_handler(ControlHandler handler)
{
    installed = handler;
    if (wakeup == nullptr) wakeup = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void post_control_wakeup()
{
    if (wakeup != nullptr) ReleaseSemaphore(wakeup, 1, nullptr);
}

bool wait_for_control_wakeup(int timeout_ms, bool& woken)
{
    woken = false;
    if (wakeup == nullptr) return false;
    const DWORD waited = WaitForSingleObject(wakeup, static_cast<DWORD>(timeout_ms));
    woken = waited == WAIT_OBJECT_0;
    return woken || waited == WAIT_TIMEOUT;
}

void end_as_interrupted()
{
    end_now(interrupted_exit_status);
}

void end_now(int status)
{
    // TerminateProcess rather than ExitProcess: no DLL is told to detach
    // while a thread may be stuck inside it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

int close_exit_status()
{
    return close_consumed.load() ? interrupted_exit_status : 0;
}

const char* close_event_name()
{
    return close_consumed.load() ? "the console closing" : "";
}

}  // namespace platform
