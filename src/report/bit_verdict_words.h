// How one failing data bit is told, in the text report and on the page.
#pragma once

#include <string>

#include "engine/mismatch_analysis.h"

// "stuck at 1  (12 events)", or "unstable: read as 1 2 times, as 0 5
// times (failing cell / weak driver)".
std::string bit_verdict_words(const BitVerdict& bit);
