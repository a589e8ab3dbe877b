// A --run that tests nothing still says so where scripts look: a RESULT
// line in the log and, when asked for, a JSON report naming the reason.
#pragma once

#include <string>

#include "console/output_sink.h"

class Bench;
struct UnattendedOptions;

enum class NotTested {
    BadArguments,
    NoDriver,
    NoGpu,
    GpuNotFound,
    DisplayRefused,
    TooLittleVram,
    AllocationRefused,
};

// "bad_arguments", "no_driver", ... as the RESULT line and the JSON report name it.
const char* not_tested_word(NotTested reason);

// "RESULT|NOT_TESTED|reason=no_gpu|device=|profile=Standard|bytes=0|errors=0|seconds=0.00";
// the device and profile are empty when not known.
std::string not_tested_result_line(NotTested reason, const std::string& bus_id, const std::string& profile);

// Logs the RESULT line and writes the JSON report when options ask for
// one. `bench` and `gpu` (-1: none) say what was known; a refused
// command line has neither.
// The caller's line for a test run that stopped before its sweep: "  Too
// little free VRAM - nothing was tested." and the like.
std::string stopped_message(NotTested reason);

// What record_not_tested logs and would write, for a caller that gathers
// several cards' reports: logs the RESULT line to `out`'s log, which
// `result_line` gets, and returns the JSON report.
std::string note_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                            const Bench& bench, int gpu, std::string& result_line, OutputSink& out);

void record_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                       const Bench* bench, int gpu);
