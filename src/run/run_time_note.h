// The progress line's note on the whole run: how long it has run and how
// long it has left (a heat soak's planned time, or an estimate).
#pragma once

#include <string>

// "run 2 m 05 s, 7 m 55 s left" for a heat soak of `soak_seconds`;
// otherwise "run 12.3 s, about 40.0 s left" from the share of the run done
// (0 to 1), or "run 0.50 s" while nothing is done to estimate from.
std::string run_time_note(double run_seconds, double soak_seconds, double done_share);
