// Once standard input has ended every question takes its default. Where
// that default would lead straight back to the same question, the wizard
// leaves instead of asking it again without end.
#pragma once

// True when input has ended; then prints a note saying the wizard leaves.
bool leave_because_input_ended();

// "Cancelled - the test was not started.", and when input has ended, that
// the end of input answered the questions with their defaults.
void print_test_not_started();
