// Ctrl+C / Ctrl+Break delivery, and the end of the session (SIGTERM or
// SIGHUP, or the console's close, log-off and shutdown events). The handler
// runs on whatever thread or signal context the system uses; it must only
// touch lock-free atomics.
#pragma once

namespace platform {

enum class ControlEvent { Interrupt, Break, Close };

// Returns true when the event was consumed; false lets the system end the
// process the way an interrupted console program ends. A consumed Close
// leaves the program a short time to finish what it is doing and exit with
// close_exit_status().
using ControlHandler = bool (*)(ControlEvent event);

// Installs the handler. On POSIX a signal that was ignored when the program
// started (a background job's SIGINT, nohup's SIGHUP) stays ignored.
void install_control_handler(ControlHandler handler);

// Wakes the thread waiting in wait_for_control_wakeup(), once per call.
// Safe in a signal handler: the handler's only way to get work done on a
// normal thread.
void post_control_wakeup();
// Blocks until the next post_control_wakeup() (`woken` true) or until
// `timeout_ms` have passed (`woken` false); false at once when the wake-up
// could not be set up (install_control_handler not called, or the system
// refused it).
bool wait_for_control_wakeup(int timeout_ms, bool& woken);

// Ends the program now, as an interrupted console program ends (POSIX:
// killed by SIGINT; Windows: the interrupted status), without destructors
// or exit handlers: a thread may be stuck in a driver call.
[[noreturn]] void end_as_interrupted();
// Ends the program now with `status`, likewise.
[[noreturn]] void end_now(int status);

// The status to exit with after a consumed Close: 128 + the signal number on
// POSIX, the status of an interrupted console program on Windows; 0 while no
// Close was consumed.
int close_exit_status();
// What the consumed Close was, for the report: "SIGTERM" or "SIGHUP" on
// POSIX, "the console closing" (or logging off, or shutting down) on
// Windows; empty while no Close was consumed.
const char* close_event_name();

}  // namespace platform
