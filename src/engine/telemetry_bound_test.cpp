#include "engine/telemetry_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/telemetry_sampler.h"

namespace {

std::vector<double> seconds_of(const std::vector<TelemetrySample>& samples)
{
    std::vector<double> seconds;
    for (const TelemetrySample& sample : samples) seconds.push_back(sample.seconds);
    return seconds;
}

// A heat soak of 12 hours whose passes take a quarter of a second, sampled
// at each pass start: a warm card with one hot and one cool moment, one
// power spike, one thermal slowdown, and errors from one pass on.
struct Soak {
    static constexpr int passes = 12 * 3600 * 4;
    static constexpr int hot_pass = 100000;
    static constexpr int cool_pass = 50000;
    static constexpr int spike_pass = 120000;
    static constexpr int slowdown_pass = 150000;
    static constexpr int failing_pass = 140000;

    double now = 0.0;
    std::vector<TelemetrySample> read;  // every sample taken, unbounded

    ReadTelemetry reader()
    {
        return [this](int pass, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>& reasons) {
            snapshot = TelemetrySnapshot();
            snapshot.found = snapshot.has_temperature = snapshot.has_power = true;
            snapshot.temperature_c = pass == hot_pass ? 95 : pass == cool_pass ? 30 : 70 + pass % 7;
            snapshot.power_mw = pass == spike_pass ? 350000 : 200000 + 1000 * (pass % 13);
            if (pass == slowdown_pass) reasons = 0x40;
            read.push_back(sample_of(snapshot, now, pass));
            read.back().clock_event_reasons = reasons;
            return true;
        };
    }
};

TEST(TelemetryBound, ATwelveHourSoakKeepsABoundedRecordThatShowsTheSame)
{
    Soak soak;
    TelemetrySampler sampler(soak.reader(), [&soak] { return soak.now; }, 10.0);
    sampler.begin();
    for (int pass = 1; pass <= Soak::passes; ++pass) {
        sampler.pass_began(pass);
        sampler.sample_if_due();
        if (pass == Soak::failing_pass) sampler.errors_found();
        soak.now += 0.25;
    }
    sampler.stop();
    const std::vector<TelemetrySample> kept = sampler.record().samples;
    const std::vector<TelemetrySample>& read = soak.read;
    ASSERT_EQ(read.size(), Soak::passes + 2u);

    // All of the first five minutes up to the limit (quarter-second passes
    // make more), one per 10 s after them, and a few dozen at most for what
    // they show.
    std::size_t first_minutes = 0;
    for (const TelemetrySample& sample : read) first_minutes += sample.seconds < every_sample_seconds ? 1 : 0;
    ASSERT_GT(first_minutes, every_sample_limit);
    const double after_them = read.back().seconds - read[every_sample_limit].seconds;
    EXPECT_LE(kept.size(), every_sample_limit + static_cast<std::size_t>(after_them / sample_slot_seconds) + 2 + 40);

    // Bounded as they came, the samples are what bounding all at once keeps.
    EXPECT_EQ(seconds_of(kept), seconds_of(bound_samples(read, Soak::failing_pass)));

    // The peak, the extremes and the slowdown are kept.
    ASSERT_NE(peak_temperature(kept), nullptr);
    EXPECT_EQ(peak_temperature(kept)->pass, Soak::hot_pass);
    bool cool_kept = false;
    bool spike_kept = false;
    for (const TelemetrySample& sample : kept) {
        cool_kept = cool_kept || sample.pass == Soak::cool_pass;
        spike_kept = spike_kept || sample.power_mw == 350000u;
    }
    EXPECT_TRUE(cool_kept);
    EXPECT_TRUE(spike_kept);
    EXPECT_EQ(clock_event_reasons_seen(kept), 0x40u);

    // Errors began where the full record says.
    std::vector<std::uint64_t> mismatches(Soak::passes, 0);
    mismatches[Soak::failing_pass - 1] = 3;
    const auto from_kept = find_errors_began(mismatches, kept, soak.now);
    const auto from_read = find_errors_began(mismatches, read, soak.now);
    ASSERT_TRUE(from_kept && from_read);
    EXPECT_EQ(from_kept->pass, from_read->pass);
    EXPECT_EQ(from_kept->seconds, from_read->seconds);
    EXPECT_EQ(from_kept->temperature_c, from_read->temperature_c);

    // Each pass start the page numbers is kept, at the moment it began.
    const int stride = pass_mark_stride(Soak::passes);
    for (int pass = 1; pass <= Soak::passes; pass += stride) {
        const auto first = std::find_if(kept.begin(), kept.end(),
                                        [pass](const TelemetrySample& sample) { return sample.pass == pass; });
        ASSERT_NE(first, kept.end()) << pass;
        EXPECT_EQ(first->seconds, (pass - 1) * 0.25) << pass;
    }
}

}  // namespace
