// The live lines' note on the whole run: how long it has run and how long
// it has left (a heat soak's planned time, or an estimate).
#pragma once

#include <string>

// Seconds left: of a heat soak of `soak_seconds`, or else estimated from
// the share of the run done (0 to 1); negative while nothing is done to
// estimate from.
double seconds_left(double run_seconds, double soak_seconds, double done_share);

// "run 2 m 05 s, 7 m 55 s left", "run 12.3 s, about 40.0 s left" when
// `estimated`, or "run 0.50 s" when `left_seconds` is negative.
std::string run_time_note(double run_seconds, double left_seconds, bool estimated);
