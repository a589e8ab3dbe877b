#include "engine/sweep/pass_rate.h"

#include <algorithm>

bool time_pass_fill(SweepContext& context, const TestPattern& pattern, PassResult& pass, std::string& error)
{
    MemoryBackend& backend = context.backend;
    if (pattern.kind == AddressAsData || !backend.can_time_fills() || context.stop_seen()) return true;
    const std::uint64_t bytes = std::min(backend.size(), pass_rate_probe_bytes) / 4 * 4;
    if (bytes == 0) return true;
    context.work_on("timing a fill", 0, bytes);
    FillTimes times;
    if (!backend.timed_fills({ByteRange{0, bytes}}, {1}, pattern.value, times, error)) return false;
    // Timed by waiting, the host's delays are in it: no device rate.
    if (!times.by_waiting && !times.seconds.empty() && times.seconds.front() > 0)
        pass.fill_bytes_per_second = static_cast<double>(bytes) / times.seconds.front();
    return true;
}
