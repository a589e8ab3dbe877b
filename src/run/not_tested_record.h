// A --run that tests nothing still says so where scripts look: a RESULT
// line in the log and, when asked for, a JSON report naming the reason.
#pragma once

#include <string>

#include "console/output_sink.h"
#include "run/bench.h"
#include "run/not_tested.h"
#include "run/run_options.h"

// What record_not_tested logs and would write, for a caller that gathers
// several cards' reports: logs the RESULT line to `out`'s log, which
// `result_line` gets, and returns the JSON report.
std::string note_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                            const Bench& bench, int gpu, std::string& result_line, OutputSink& out);

// Logs the RESULT line and writes the JSON report when options ask for
// one. `bench` and `gpu` (-1: none) say what was known; a refused
// command line has neither.
void record_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                       const Bench* bench, int gpu);
