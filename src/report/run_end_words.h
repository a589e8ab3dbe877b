// How far a failing run went, as the text report and the page tell it.
#pragma once

#include <string>

#include "engine/mismatch_analysis.h"

// "with the sweep of the first failing pass (--keep-going runs the whole
// plan)" or "after every planned sweep"; empty for a run that did not fail,
// or that a stop, an error or a fault of the card ended, which the report
// tells otherwise.
std::string run_end_words(const SweepResult& result);
