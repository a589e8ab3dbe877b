// Health figures sampled through a sweep, and the moment errors began.
// Plain records: the sampler fills them, the report, the JSON report and
// the printable page read them. A figure that was not read is empty,
// never 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct TelemetrySample {
    double seconds = 0.0;  // since the sweep began
    int pass = 0;          // the pass under way (1-based); 0 before the first
    std::optional<std::uint32_t> temperature_c;
    std::optional<std::uint32_t> fan_percent;
    std::optional<std::uint32_t> sm_clock_mhz;
    std::optional<std::uint32_t> memory_clock_mhz;
    std::optional<std::uint32_t> power_mw;
    std::optional<std::uint32_t> power_limit_mw;
    std::optional<std::uint32_t> gpu_utilization;     // percent
    std::optional<std::uint32_t> memory_utilization;  // percent
    std::optional<std::uint64_t> ecc_corrected;
    std::optional<std::uint64_t> ecc_uncorrected;
    // NVML's clock-event (throttle) reason bit mask, when the driver gives it.
    std::optional<std::uint64_t> clock_event_reasons;
};

// The first pass that found a mismatch, when it ended (seconds since the
// sweep began) and the temperature nearest that moment.
struct ErrorsBegan {
    int pass = 0;
    double seconds = 0.0;
    std::optional<std::uint32_t> temperature_c;
};

struct TelemetryRecord {
    std::vector<TelemetrySample> samples;  // in time order
    std::optional<ErrorsBegan> errors_began;
};
