// One card tested alone, as the wizard's step 7 and a one-card --run test
// it: its lines on the console, its JSON report where the caller asks, its
// metrics in the run's list, and the stop watchdog able to write its
// record when the sweep does not answer a stop.
#pragma once

#include <string>

#include "run/card_outcome.h"

// `json_path`: where the JSON report goes, empty for none; `run` says
// where the page goes, or that there is none.
CardOutcome run_single_card(const Bench& bench, int index, const TestSettings& settings, const std::string& json_path,
                            const RunContext& run);

// Writes a report (JSON) and names it on the console; a failure is told on
// standard error and the run goes on.
void write_json_report(const std::string& path, const std::string& json);
