// Time sources: local calendar time, millisecond ticks, monotonic seconds.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year, month, day, hour, minute, second;
};

LocalTime local_time();
// The same fields in UTC, for reports that machines read.
LocalTime utc_time();
std::uint64_t steady_tick_ms();
double steady_seconds();

}  // namespace platform
