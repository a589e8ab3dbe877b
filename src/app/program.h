// The entry point: argument scan, console set-up, run log, one action.
#pragma once

// Runs the whole program and returns its exit status.
int run_program(int argc, const char* const* argv);
