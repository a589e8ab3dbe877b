// The throughput-fall check on a run's per-pass rates and its memory clock
// samples: a fall at a steady clock warns, one the clock explains says so,
// a noisy or steady card and a short run say nothing.
#include "engine/throughput_fall.h"

#include <gtest/gtest.h>

#include "engine/sweep/pass_rate.h"

namespace {

constexpr double gbps = 1e9;

// Passes with these fill rates (GB/s; 0: not timed), and a sample at each
// pass's start with the memory clock that pass ran at (0: not read).
struct PassRun {
    std::vector<PassRate> rates;
    std::vector<TelemetrySample> samples;
};

PassRun run_of(const std::vector<double>& rates, const std::vector<std::uint32_t>& clocks)
{
    PassRun run;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] > 0) run.rates.push_back({static_cast<int>(i) + 1, rates[i] * gbps});
        TelemetrySample sample;
        sample.pass = static_cast<int>(i) + 1;
        if (i < clocks.size() && clocks[i] > 0) sample.memory_clock_mhz = clocks[i];
        run.samples.push_back(sample);
    }
    return run;
}

std::vector<std::uint32_t> steady(std::size_t n, std::uint32_t mhz = 10501)
{
    return std::vector<std::uint32_t>(n, mhz);
}

TEST(ThroughputFall, TellsALinkFallFromThrottlingAndNoise)
{
    const std::vector<double> third_down = {900, 905, 898, 880, 800, 700, 610, 600, 602, 598};
    std::vector<std::uint32_t> clock_down = steady(10);
    for (std::size_t i = 4; i < 10; ++i) clock_down[i] = i < 6 ? 9000 : 7000;
    struct Case {
        const char* what;
        PassRun run;
        ThroughputFallKind kind;
        const char* warning;
    };
    const Case cases[] = {
        {"a third down at a steady clock", run_of(third_down, steady(10)), ThroughputFallKind::SteadyClock,
         "throughput fell 33 % at a steady memory clock: the memory may be correcting errors on its link"},
        {"a third down with the clock", run_of(third_down, clock_down), ThroughputFallKind::WithClock,
         "throughput fell 33 % as the memory clock fell from 10501 to 7000 MHz: the card throttled its memory, "
         "which explains the fall"},
        {"a third down, no clock read", run_of(third_down, {}), ThroughputFallKind::ClockNotRead,
         "throughput fell 33 % over the run; the memory clock was not read, so whether the card throttled is not "
         "known"},
        {"steady within its noise", run_of({900, 880, 920, 905, 870, 915, 890, 899}, steady(8)),
         ThroughputFallKind::None, ""},
        {"a fall below the floor", run_of({900, 900, 900, 850, 840, 830, 830, 830}, steady(8)),
         ThroughputFallKind::None, ""},
        // A spread of 16 % early: three times that is more than the fall.
        {"a fall inside a noisy card's own spread", run_of({1000, 800, 900, 700, 690, 680, 650, 660}, steady(8)),
         ThroughputFallKind::None, ""},
        // The last window straddles the fall, and one pass was slowed by the host.
        {"the late window straddles the fall", run_of({900, 900, 450, 900, 900, 900, 900, 900, 900, 900, 900, 900,
                                                       900, 900, 900, 900, 900, 900, 900, 900, 900, 880, 600, 600},
                                                      steady(24)),
         ThroughputFallKind::SteadyClock,
         "throughput fell 33 % at a steady memory clock: the memory may be correcting errors on its link"},
        {"too few timed passes", run_of({900, 0, 900, 0, 600, 0, 600}, steady(7)), ThroughputFallKind::None, ""},
    };
    for (const Case& c : cases) {
        const ThroughputFall fall = find_throughput_fall(c.run.rates, c.run.samples);
        EXPECT_EQ(fall.kind, c.kind) << c.what;
        EXPECT_EQ(throughput_fall_warning(fall), c.warning) << c.what;
    }
}

TEST(ThroughputFall, ComparesOnlyTimedPassesAndTheirOwnClockSamples)
{
    // Untimed address passes between the constant ones; the clock samples
    // of the untimed passes fell, but those of the timed ones held.
    PassRun run = run_of({900, 0, 900, 0, 900, 0, 600, 0, 600, 0, 600}, steady(11));
    for (std::size_t i = 1; i < run.samples.size(); i += 2) run.samples[i].memory_clock_mhz = 5000;
    const ThroughputFall fall = find_throughput_fall(run.rates, run.samples);
    EXPECT_EQ(fall.kind, ThroughputFallKind::SteadyClock);
    EXPECT_DOUBLE_EQ(fall.early_rate, 900 * gbps);
    EXPECT_DOUBLE_EQ(fall.late_rate, 600 * gbps);
    EXPECT_EQ(fall.early_clock_mhz, 10501u);
    EXPECT_EQ(fall.late_clock_mhz, 10501u);
}

// A soak far past the pass list's bound: its clean passes are folded into
// summaries, but the rates keep the whole run, so a fall in its last hours
// is still seen, against the same clock samples.
TEST(ThroughputFall, ALongSoaksLateFallIsSeenThroughItsBoundedRates)
{
    constexpr int passes = 200000;
    FillRates rates;
    std::vector<TelemetrySample> samples;
    for (int number = 1; number <= passes; ++number) {
        PassResult pass;
        pass.number = number;
        pass.fill_bytes_per_second = (number <= passes * 7 / 8 ? 900 : 600) * gbps;
        keep_fill_rate(rates, pass);
        if (number % 100 == 0) {
            TelemetrySample sample;
            sample.pass = number;
            sample.memory_clock_mhz = 10501;
            samples.push_back(sample);
        }
    }
    EXPECT_LE(rates.points.size(), fill_rate_points);
    EXPECT_GE(rates.points.size(), fill_rate_points / 2);
    EXPECT_EQ(rates.points.front().pass, 1);
    const ThroughputFall fall = find_throughput_fall(rates.points, samples);
    EXPECT_EQ(fall.kind, ThroughputFallKind::SteadyClock);
    EXPECT_DOUBLE_EQ(fall.early_rate, 900 * gbps);
    EXPECT_DOUBLE_EQ(fall.late_rate, 600 * gbps);
}

}  // namespace
