#include "engine/telemetry_bound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

using Kept = std::vector<bool>;

template <typename T>
void keep_extremes(const std::vector<TelemetrySample>& samples, std::optional<T> TelemetrySample::*figure, Kept& kept)
{
    const std::size_t none = samples.size();
    std::size_t low = none;
    std::size_t high = none;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::optional<T>& value = samples[i].*figure;
        if (!value) continue;
        // Strict comparisons keep the first of equal readings: for 70, 72, 72, 70 the samples at 0
        // and 1 are kept.
        if (low == none || *value < *(samples[low].*figure)) low = i;
        if (high == none || *value > *(samples[high].*figure)) high = i;
    }
    if (low == none) return;
    kept[low] = true;
    kept[high] = true;
}

void keep_extremes_of_every_figure(const std::vector<TelemetrySample>& samples, Kept& kept)
{
    for (auto figure : {&TelemetrySample::temperature_c, &TelemetrySample::fan_percent, &TelemetrySample::sm_clock_mhz,
                        &TelemetrySample::memory_clock_mhz, &TelemetrySample::power_mw, &TelemetrySample::power_limit_mw,
                        &TelemetrySample::gpu_utilization, &TelemetrySample::memory_utilization})
        keep_extremes(samples, figure, kept);
    for (auto figure : {&TelemetrySample::ecc_corrected, &TelemetrySample::ecc_uncorrected})
        keep_extremes(samples, figure, kept);
}

// The report names every clock-event reason seen: the first sample of each.
void keep_new_clock_event_reasons(const std::vector<TelemetrySample>& samples, Kept& kept)
{
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint64_t reasons = samples[i].clock_event_reasons.value_or(0);
        // Only a bit not yet seen counts: after 0x4, a sample with 0x44 is marked for its 0x40,
        // and a later 0x4 or 0x40 is not.
        if ((reasons & ~seen) == 0) continue;
        seen |= reasons;
        kept[i] = true;
    }
}

// All of the first minutes (up to the limit), then the first sample of
// each slot.
void keep_by_time(const std::vector<TelemetrySample>& samples, Kept& kept)
{
    std::int64_t slot = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double seconds = samples[i].seconds;
        if (seconds < every_sample_seconds && i < every_sample_limit) {
            kept[i] = true;
            continue;
        }
        const auto this_slot =
            static_cast<std::int64_t>(std::floor((seconds - every_sample_seconds) / sample_slot_seconds));
        if (this_slot != slot) kept[i] = true;
        slot = this_slot;
    }
}

// The first sample of each pass the page numbers, and of the pass after
// `failing_pass`; returns the latter's index, or the count when there is none.
std::size_t keep_pass_starts(const std::vector<TelemetrySample>& samples, int failing_pass, Kept& kept)
{
    int last_pass = 0;
    for (const TelemetrySample& sample : samples) last_pass = std::max(last_pass, sample.pass);
    const int stride = pass_mark_stride(last_pass);
    std::size_t after_failing = samples.size();
    int pass = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].pass == pass || samples[i].pass == 0) continue;
        pass = samples[i].pass;
        if ((pass - 1) % stride == 0) kept[i] = true;
        // Any later pass will do, not just the next one, since a pass whose reading failed has no
        // sample.
        if (failing_pass > 0 && pass > failing_pass && after_failing == samples.size()) {
            after_failing = i;
            kept[i] = true;
        }
    }
    return after_failing;
}

// The last sample with a temperature up to `until` seconds.
void keep_last_temperature(const std::vector<TelemetrySample>& samples, double until, Kept& kept)
{
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (samples[i].temperature_c && samples[i].seconds <= until) {
            kept[i] = true;
            return;
        }
    }
}

}  // namespace

int pass_mark_stride(int last_pass)
{
    if (last_pass <= 16) return 1;
    // The quotient is the number of marks, rounded up: 24 passes give 12 at stride 2, but 25 would
    // give 13, so the stride becomes 4 with 7 marks.
    int stride = 2;
    while ((last_pass + stride - 1) / stride > 12) stride *= 2;
    return stride;
}

std::vector<TelemetrySample> bound_samples(const std::vector<TelemetrySample>& samples, int failing_pass)
{
    // front() and back() need at least one sample.
    if (samples.empty()) return samples;
    Kept kept(samples.size(), false);
    kept.front() = true;
    kept.back() = true;
    keep_by_time(samples, kept);
    keep_extremes_of_every_figure(samples, kept);
    keep_new_clock_event_reasons(samples, kept);
    const std::size_t after_failing = keep_pass_starts(samples, failing_pass, kept);
    keep_last_temperature(samples, std::numeric_limits<double>::infinity(), kept);
    // The limit is the later pass's own sample, so a temperature read there counts too.
    if (after_failing < samples.size()) keep_last_temperature(samples, samples[after_failing].seconds, kept);

    std::vector<TelemetrySample> bounded;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (kept[i]) bounded.push_back(samples[i]);
    }
    return bounded;
}
