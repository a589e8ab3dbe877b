// Ctrl+C while a sweep is armed is a stop request; otherwise it ends the
// program the way the system ends an interrupted console program. The end
// of the session (SIGTERM, SIGHUP, the console closing) while armed stops
// the sweep the same way, and the program then leaves after its report.
#pragma once

#include <atomic>

#include "platform/interrupt.h"

// The flag a sweep polls; raised by Ctrl+C while a sweep is armed, cleared by
// the test run before each sweep.
extern std::atomic<bool> stop_requested;

void register_stop_flag(std::atomic<bool>* flag);
void set_stop_armed(bool on);
bool console_control_handler(platform::ControlEvent event);

// Non-zero once the end of the session stopped a sweep: the status the
// program exits with as soon as that run's report and result are written.
int session_end_exit_status();
