#include "engine/throughput_fall.h"

#include <algorithm>
#include <cmath>

#include "console/format.h"

namespace {

struct TimedPass {
    int pass;  // 1-based, as the samples count them
    double rate;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double median_rate(const std::vector<TimedPass>& window)
{
    std::vector<double> rates;
    for (const TimedPass& timed : window) rates.push_back(timed.rate);
    return median(rates);
}

// The median absolute deviation, scaled to a normal spread's standard
// deviation, over the median.
double relative_spread(const std::vector<TimedPass>& window, double middle)
{
    std::vector<double> deviations;
    for (const TimedPass& timed : window) deviations.push_back(std::fabs(timed.rate - middle));
    return middle > 0 ? 1.4826 * median(deviations) / middle : 0;
}

// The median memory clock sampled during the window's passes; 0 when none.
std::uint32_t clock_over(const std::vector<TimedPass>& window, const std::vector<TelemetrySample>& samples)
{
    std::vector<double> clocks;
    for (const TelemetrySample& sample : samples) {
        if (!sample.memory_clock_mhz || sample.pass < window.front().pass || sample.pass > window.back().pass)
            continue;
        clocks.push_back(*sample.memory_clock_mhz);
    }
    return clocks.empty() ? 0 : static_cast<std::uint32_t>(std::lround(median(clocks)));
}

}  // namespace

ThroughputFall find_throughput_fall(const std::vector<PassRate>& rates, const std::vector<TelemetrySample>& samples)
{
    ThroughputFall found;
    std::vector<TimedPass> timed;
    for (const PassRate& rate : rates)
        if (rate.fill_bytes_per_second > 0) timed.push_back({rate.pass, rate.fill_bytes_per_second});
    if (timed.size() < 2 * rate_window) return found;

    const auto window = static_cast<std::ptrdiff_t>(std::max(rate_window, timed.size() / 8));
    const std::vector<TimedPass> early(timed.begin(), timed.begin() + window);
    const std::vector<TimedPass> late(timed.end() - window, timed.end());
    found.early_rate = median_rate(early);
    found.late_rate = median_rate(late);
    found.fall = found.early_rate > 0 ? 1 - found.late_rate / found.early_rate : 0;
    found.threshold = std::max(fall_floor, noise_multiple * relative_spread(early, found.early_rate));
    if (found.fall <= found.threshold) return found;

    found.early_clock_mhz = clock_over(early, samples);
    found.late_clock_mhz = clock_over(late, samples);
    if (found.early_clock_mhz == 0 || found.late_clock_mhz == 0) {
        found.kind = ThroughputFallKind::ClockNotRead;
        return found;
    }
    const double clock_fall = 1 - static_cast<double>(found.late_clock_mhz) / found.early_clock_mhz;
    found.kind =
        clock_fall >= clock_share * found.fall ? ThroughputFallKind::WithClock : ThroughputFallKind::SteadyClock;
    return found;
}

bool is_throughput_fall_warning(const std::string& warning)
{
    return warning.rfind("throughput fell ", 0) == 0;
}

bool is_link_fall_warning(const std::string& warning)
{
    return is_throughput_fall_warning(warning) && warning.find("at a steady memory clock") != std::string::npos;
}

std::string throughput_fall_warning(const ThroughputFall& fall)
{
    const int percent = static_cast<int>(std::lround(fall.fall * 100));
    switch (fall.kind) {
    case ThroughputFallKind::SteadyClock:
        return format_text("throughput fell %d %% at a steady memory clock: the memory may be correcting errors on "
                           "its link",
                           percent);
    case ThroughputFallKind::WithClock:
        return format_text("throughput fell %d %% as the memory clock fell from %u to %u MHz: the card throttled "
                           "its memory, which explains the fall",
                           percent, fall.early_clock_mhz, fall.late_clock_mhz);
    case ThroughputFallKind::ClockNotRead:
        return format_text("throughput fell %d %% over the run; the memory clock was not read, so whether the card "
                           "throttled is not known",
                           percent);
    case ThroughputFallKind::None:
        break;
    }
    return std::string();
}
