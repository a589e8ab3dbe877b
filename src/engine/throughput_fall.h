// Throughput that falls while the memory clock holds. GDDR6X and GDDR7
// detect errors on the link and retry the transfer: an overclocked or
// failing card can show no wrong word at all and lose bandwidth instead.
// The check compares the device-timed fill rates of the run's first passes
// with those of its last ones, against the run's own noise, and reads the
// memory clock over the same passes to tell such a fall from throttling.
// It only ever warns: the verdict stays the sweep's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sweep/sweep_result.h"
#include "engine/telemetry_samples.h"

// How the rates are compared: the median of the first eighth of the timed
// passes (the baseline; at least `rate_window` of them) with the median of
// the last eighth. Medians keep a window that straddles the fall, or a
// pass slowed by the host, from moving the figure. A fall counts when it
// passes both the floor and `noise_multiple` times the baseline's own
// spread (its median absolute deviation, scaled as a standard deviation,
// over its median), so a noisy card needs a larger fall. The clock explains
// a fall when it fell by at least `clock_share` of the rate's fall.
constexpr std::size_t rate_window = 3;
constexpr double fall_floor = 0.10;
constexpr double noise_multiple = 3.0;
constexpr double clock_share = 0.5;

enum class ThroughputFallKind { None, SteadyClock, WithClock, ClockNotRead };

struct ThroughputFall {
    ThroughputFallKind kind = ThroughputFallKind::None;
    double fall = 0;  // 0.33: the late rate is a third below the baseline
    double early_rate = 0;  // bytes per second
    double late_rate = 0;
    double threshold = 0;   // the least fall that counts on this run
    std::uint32_t early_clock_mhz = 0;  // 0 when not read
    std::uint32_t late_clock_mhz = 0;
};

ThroughputFall find_throughput_fall(const std::vector<PassRate>& rates, const std::vector<TelemetrySample>& samples);

// The warning the report carries; empty for no fall.
std::string throughput_fall_warning(const ThroughputFall& fall);
// Whether one of a result's warnings is this check's, and whether it is a
// fall at a steady clock (the link's), not one the clock explains.
bool is_throughput_fall_warning(const std::string& warning);
bool is_link_fall_warning(const std::string& warning);
