// Ctrl+C while a sweep is armed is a stop request; otherwise it ends the
// program the way the system ends an interrupted console program.
#pragma once

#include <atomic>

#include "platform/interrupt.h"

// The flag a sweep polls; raised by Ctrl+C while a sweep is armed, cleared by
// the test run before each sweep.
extern std::atomic<bool> stop_requested;

void register_stop_flag(std::atomic<bool>* flag);
void set_stop_armed(bool on);
bool console_control_handler(platform::ControlEvent event);
