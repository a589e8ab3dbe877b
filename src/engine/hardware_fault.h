// Faults the card signals itself, as opposed to words read back wrong: an
// uncorrectable ECC error answered by a driver call, a GPU that stopped
// responding, and the card's own ECC records rising during a run. Each is a
// finding about the card, so it ends in a failing verdict, not an error.
#pragma once

#include <cstdint>
#include <string>

enum class HardwareFaultKind {
    EccUncorrectable,  // a driver call answered "uncorrectable ECC error"
    GpuLost,           // a call failed and the card no longer answers
    CardEcc,           // the card's own ECC records rose during the run
};

// "ecc_uncorrectable", "gpu_lost" or "card_ecc", as the JSON report names them.
const char* hardware_fault_key(HardwareFaultKind kind);

// What a backend tells about the driver call that failed last, when that
// failure was the hardware's.
struct HardwareSignal {
    HardwareFaultKind kind = HardwareFaultKind::EccUncorrectable;
    std::string call;   // e.g. "cuMemcpyDtoH"
    std::int64_t code = 0;
    std::string text;   // the call's failure line
};

struct HardwareFault {
    HardwareFaultKind kind = HardwareFaultKind::EccUncorrectable;
    std::string call;           // the failing call, or the card's figure that rose
    bool has_code = false;
    std::int64_t code = 0;
    std::string stage;          // empty: not tied to a stage of the sweep
    std::int32_t pass = 0;      // 1-based pass of the run; 0: none
    std::string pattern;        // that pass's pattern
    bool has_offsets = false;
    std::uint64_t first = 0;    // byte range being worked on, [first, end)
    std::uint64_t end = 0;
    std::string text;           // the driver's line, or what rose
};

// The failure line of the report: what happened, where, and the driver's
// own line.
std::string describe_hardware_fault(const HardwareFault& fault);
