// Why a card was not tested, in the words the RESULT line, the JSON report
// and the caller's line use.
#pragma once

#include <string>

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

// The caller's line for a test run that stopped before its sweep: "  Too
// little free VRAM - nothing was tested." and the like.
std::string stopped_message(NotTested reason);
