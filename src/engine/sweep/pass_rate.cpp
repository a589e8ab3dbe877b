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

namespace {

void merge_pairs(FillRates& rates)
{
    std::vector<PassRate>& points = rates.points;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); i += 2, ++kept) {
        const double next = i + 1 < points.size() ? points[i + 1].fill_bytes_per_second : points[i].fill_bytes_per_second;
        points[kept] = {points[i].pass, (points[i].fill_bytes_per_second + next) / 2};
    }
    points.resize(kept);
    rates.stride *= 2;
}

}  // namespace

void keep_fill_rate(FillRates& rates, const PassResult& pass)
{
    if (!(pass.fill_bytes_per_second > 0)) return;
    if (rates.pending == 0) rates.pending_first = pass.number;
    rates.pending_sum += pass.fill_bytes_per_second;
    if (++rates.pending < rates.stride) return;
    rates.points.push_back({rates.pending_first, rates.pending_sum / rates.pending});
    rates.pending = 0;
    rates.pending_sum = 0;
    if (rates.points.size() >= fill_rate_points) merge_pairs(rates);
}
