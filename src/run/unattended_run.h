// The wizard's decisions without its questions: one command tests one GPU
// (--run), or lists what the selection step would offer (--list). Neither
// reads standard input.
#pragma once

#include <string>

#include "run/run_options.h"

// Environment check, status review and test run with its report. Returns
// the verdict's status; status_nothing_tested, after a NOT_TESTED RESULT
// line, when no sweep ran; 128 + the signal when the end of the session
// stopped the sweep (after the ABORTED report).
int run_unattended(const UnattendedOptions& options);
