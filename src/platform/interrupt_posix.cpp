#include "platform/interrupt.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

namespace {

ControlHandler installed = nullptr;
// Written in the signal handler, read on any thread: a lock-free atomic.
std::atomic<int> consumed_close_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
// The self-pipe of post_control_wakeup: [0] read by the waiting thread.
int wakeup_pipe[2] = {-1, -1};

void open_wakeup_pipe()
{
    if (wakeup_pipe[0] >= 0 || pipe(wakeup_pipe) != 0) return;
    for (int end : wakeup_pipe) fcntl(end, F_SETFD, FD_CLOEXEC);
    // A full pipe already holds a wake-up: the handler never blocks on it.
    fcntl(wakeup_pipe[1], F_SETFL, fcntl(wakeup_pipe[1], F_GETFL) | O_NONBLOCK);
}

ControlEvent event_of(int number)
{
    return number == SIGINT ? ControlEvent::Interrupt : ControlEvent::Close;
}

// Dies of signal `number` at its default action. A container's first
// process (PID 1) is never sent a signal it has no handler for: it then
// ends with the status a shell gives a program killed by it.
[[noreturn]] void die_of(int number)
{
    signal(number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(number);
    _exit(128 + number);
}

void on_signal(int number)
{
    // Noted first: when the close is not consumed the process ends anyway.
    if (event_of(number) == ControlEvent::Close) consumed_close_signal.store(number);
    if (installed != nullptr && installed(event_of(number))) return;
    // Not consumed: die of the signal itself, as an interrupted program does,
    // leaving the terminal's title and colours as they were found.
    restore_terminal_after_signal();
    die_of(number);
}

}  // namespace

void install_control_handler(ControlHandler handler)
{
    installed = handler;
    open_wakeup_pipe();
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

void post_control_wakeup()
{
    const int saved = errno;
    const char byte = 1;
    if (wakeup_pipe[1] >= 0 && write(wakeup_pipe[1], &byte, 1) < 0) {
        // Full: the waiting thread has wake-ups enough to read.
    }
    errno = saved;
}

bool wait_for_control_wakeup(int timeout_ms, bool& woken)
{
    woken = false;
    if (wakeup_pipe[0] < 0) return false;
    struct pollfd ready {};
    ready.fd = wakeup_pipe[0];
    ready.events = POLLIN;
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return true;
    if (polled < 0) return false;
    char byte = 0;
    for (;;) {
        const ssize_t got = read(wakeup_pipe[0], &byte, 1);
        if (got == 1) {
            woken = true;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

void end_as_interrupted()
{
    restore_terminal_after_signal();
    die_of(SIGINT);
}

void end_now(int status)
{
    restore_terminal_after_signal();
    _exit(status);
}

int close_exit_status()
{
    const int number = consumed_close_signal.load();
    return number == 0 ? 0 : 128 + number;
}

const char* close_event_name()
{
    switch (consumed_close_signal.load()) {
    case 0: return "";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace platform
