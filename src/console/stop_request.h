// Ctrl+C while a sweep is armed is a stop request; otherwise it ends the
// program the way the system ends an interrupted console program. The end
// of the session (SIGTERM, SIGHUP, the console closing) while armed stops
// the sweep the same way, and the program then leaves after its report.
//
// Requests that come while the first is being answered (a double Ctrl+C,
// a supervisor repeating its signal) act as one, until the run's record is
// written; the stop watchdog (stop_watchdog.h) ends a program whose sweep
// does not answer.
#pragma once

#include <atomic>

#include "platform/interrupt.h"

// The flag a sweep polls; raised by Ctrl+C while a sweep is armed, cleared by
// the test run before each sweep.
extern std::atomic<bool> stop_requested;

void register_stop_flag(std::atomic<bool>* flag);
void set_stop_armed(bool on);
// Only lock-free atomics and platform::post_control_wakeup(): it runs in a
// signal handler on POSIX.
bool console_control_handler(platform::ControlEvent event);

// True from a consumed request until stop_answered(): every further request
// is consumed too, whether a sweep is armed or not.
bool stop_being_answered();
// The stopped run's record is written and the program goes on (the wizard's
// next question): Ctrl+C has its usual meaning again once disarmed. A
// --run never calls it, so a request that comes before it exits is one
// more that acts as one.
void stop_answered();

// Non-zero once the end of the session stopped a sweep: the status the
// program exits with as soon as that run's report and result are written.
int session_end_exit_status();
