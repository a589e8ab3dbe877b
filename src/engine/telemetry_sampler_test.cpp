/*
 * Checks the sampler's timing mainly on the test's own thread: begin() and sample_if_due() stand
 * in for the sampling thread, and a made clock moves only when a test moves it. The made card's
 * readings depend on that clock alone, so a sample's time fixes its temperature. Two tests go
 * through start() instead, one with a real thread and one where the thread is refused. The closing
 * tests leave the sampler aside and give hand-made samples to the functions that look for findings
 * in a record.
 */
#include "engine/telemetry_sampler.h"

#include "platform/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// A card whose temperature is 40 °C plus one degree per second of the made
// clock; it has no fan sensor, and it reports a power cap from 20 s on.
struct MadeCard {
    // Starts away from 0, so a sample's seconds come out right only when the clock's value at the
    // start is subtracted.
    double now = 100.0;
    int reads = 0;

    ReadTelemetry reader()
    {
        // The function holds a pointer to the card, so the card must outlive the sampler that
        // reads it; the tests declare the card first.
        return [this](int, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>& reasons) {
            ++reads;
            snapshot = TelemetrySnapshot();
            snapshot.found = true;
            snapshot.has_temperature = true;
            snapshot.temperature_c = static_cast<std::uint32_t>(40 + (now - 100.0));
            snapshot.has_sm_clock = true;
            snapshot.sm_clock_mhz = 1800;
            // Before 20 s `reasons` is left as the caller passed it, so an early sample without
            // reasons also shows that it arrived empty.
            if (now - 100.0 >= 20) reasons = 0x4;
            return true;
        };
    }
    std::function<double()> clock()
    {
        return [this] { return now; };
    }
};

std::vector<int> passes_of(const TelemetryRecord& record)
{
    std::vector<int> passes;
    for (const TelemetrySample& sample : record.samples)
        passes.push_back(sample.pass);
    return passes;
}

TEST(TelemetrySampler, SamplesAtStartEachBoundaryEveryIntervalAndEnd)
{
    MadeCard card;
    TelemetrySampler sampler(card.reader(), card.clock(), 10.0);
    sampler.begin();
    card.now += 2;
    // This only notes the boundary; the sample at 2 s is taken by the next sample_if_due().
    sampler.pass_began(1);
    sampler.sample_if_due();
    sampler.sample_if_due();  // the boundary is taken once
    card.now += 9.5;
    sampler.sample_if_due();  // 9.5 s since the last sample: not yet due
    card.now += 0.5;
    sampler.sample_if_due();  // 10 s: due while pass 1 runs
    // 27 s is 15 s after the last sample, so one is due, and it still belongs to pass 1 because
    // pass 2 is announced only afterwards.
    card.now += 15;
    sampler.sample_if_due();
    sampler.pass_began(2);
    card.now += 1;
    // Pass 2's boundary is still waiting here, yet the record gains a single sample for it, at 28
    // s: the last sample serves for both.
    sampler.stop();
    sampler.stop();  // a second stop takes nothing

    const TelemetryRecord record = sampler.record();
    EXPECT_EQ(passes_of(record), (std::vector<int>{0, 1, 1, 1, 2}));
    std::vector<double> seconds;
    for (const TelemetrySample& sample : record.samples)
        seconds.push_back(sample.seconds);
    EXPECT_EQ(seconds, (std::vector<double>{0, 2, 12, 27, 28}));
    // 40 °C plus 28 s of the made clock.
    EXPECT_EQ(record.samples.back().temperature_c, 68u);
    EXPECT_FALSE(record.samples.front().fan_percent) << "a figure not read is absent, not 0";
    EXPECT_FALSE(record.samples.front().power_mw);
    EXPECT_EQ(record.samples.front().sm_clock_mhz, 1800u);
    EXPECT_FALSE(record.samples[1].clock_event_reasons);
    // Sample 3 was taken at 27 s, past the 20 s from which the card reports a power cap; sample 1,
    // at 2 s, was not.
    EXPECT_EQ(record.samples[3].clock_event_reasons, 0x4u);
}

TEST(TelemetrySampler, PassesQuickerThanTheDriverEachGetASample)
{
    MadeCard card;
    std::vector<int> passes_read;
    TelemetrySampler sampler(
        [&](int pass, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>& reasons) {
            passes_read.push_back(pass);
            return card.reader()(pass, snapshot, reasons);
        },
        card.clock(), 10.0);
    sampler.begin();
    for (int pass = 1; pass <= 3; ++pass)
        sampler.pass_began(pass);
    // The clock stands still, so only waiting boundaries make a sample due: three looks take
    // passes 1, 2 and 3, and the fourth takes nothing. The second 3 in the lists below comes from
    // stop().
    for (int look = 0; look < 4; ++look)
        sampler.sample_if_due();
    sampler.stop();
    EXPECT_EQ(passes_of(sampler.record()), (std::vector<int>{0, 1, 2, 3, 3}));
    EXPECT_EQ(passes_read, (std::vector<int>{0, 1, 2, 3, 3})) << "the reader is told the pass";
}

TEST(TelemetrySampler, FailedReadsLeaveNoSampleAndDoNotHurry)
{
    MadeCard card;
    // The comma counts the call and then returns false, so every look fails but is still counted.
    TelemetrySampler sampler([&card](int, TelemetrySnapshot&, std::optional<std::uint64_t>&) { return ++card.reads, false; },
                             card.clock(), 10.0);
    sampler.begin();
    card.now += 10;
    sampler.sample_if_due();
    card.now += 5;
    sampler.sample_if_due();  // the failed look at 10 s counts as a look
    sampler.stop();
    EXPECT_TRUE(sampler.record().samples.empty());
    // The three are begin(), the look at 10 s and stop(). If a failed look did not restart the
    // interval, the one at 15 s would make a fourth.
    EXPECT_EQ(card.reads, 3);
}

TEST(TelemetrySampler, ThreadTakesBoundarySamplesAndStopsAtOnce)
{
    // An interval of an hour: stop() must wake the thread, not wait it out.
    std::atomic<int> reads{0};
    // This clock never moves, so the interval cannot make a sample due: the second reading can
    // come only from the boundary of pass 1. The count is atomic because the reader may run on the
    // sampler's thread while the test polls it.
    TelemetrySampler sampler(
        [&reads](int, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>&) {
            ++reads;
            snapshot.has_temperature = true;
            snapshot.temperature_c = 50;
            return true;
        },
        [] { return 0.0; }, 3600.0);
    std::string error;
    ASSERT_TRUE(sampler.start(error)) << error;
    sampler.pass_began(1);
    // Waits until the first and the boundary readings have been made. Stopping earlier could find
    // the boundary still waiting, and one sample would then serve for both it and the end.
    while (reads.load() < 2)
        std::this_thread::yield();
    sampler.stop();
    EXPECT_EQ(passes_of(sampler.record()), (std::vector<int>{0, 1, 1}));
}

TEST(TelemetrySampler, WithoutAThreadTheFirstAndLastSamplesAreKept)
{
    MadeCard card;
    TelemetrySampler sampler(card.reader(), card.clock(), 10.0);
    // Must come before start(), whose request for a thread is the one to be refused.
    platform::refuse_next_thread_starts(1);
    std::string error;
    EXPECT_FALSE(sampler.start(error));
    EXPECT_NE(error.find("no thread"), std::string::npos) << error;
    sampler.pass_began(1);
    card.now += 30;
    sampler.stop();
    // Neither the boundary nor the 30 s that pass add a sample, as no thread is there to look; the
    // 1 is stop()'s own sample, which still carries the current pass.
    EXPECT_EQ(passes_of(sampler.record()), (std::vector<int>{0, 1}));
}

TEST(ErrorsBegan, FirstFailingPassWithTheTemperatureReadAsItEnded)
{
    auto sample = [](double seconds, int pass, std::optional<std::uint32_t> temperature) {
        TelemetrySample s;
        s.seconds = seconds;
        s.pass = pass;
        s.temperature_c = temperature;
        return s;
    };
    // Pass 3's first sample has no temperature on purpose: when pass 2 fails, its end is known to
    // be 20 s, but the temperature has to come from the reading at 15 s.
    const std::vector<TelemetrySample> samples = {sample(0, 0, 40), sample(1, 1, 41), sample(11, 1, 60),
                                                  sample(15, 2, 65), sample(20, 3, std::nullopt),
                                                  sample(30, 3, 80)};
    struct Case {
        std::vector<std::uint64_t> mismatches;
        int pass;
        double seconds;
        std::optional<std::uint32_t> temperature;
    } cases[] = {
        {{0, 3, 1}, 2, 20, 65},   // ended at pass 3's start, whose reading has no temperature
        {{5}, 1, 15, 65},         // pass 1 ends where pass 2 begins
        {{0, 0, 2}, 3, 42, 80},   // the last pass ends with the run
    };
    for (const Case& c : cases) {
        // The run ends at 42 s, later than every sample, so a result of 42 can come only from
        // `end_seconds`.
        const auto began = find_errors_began(c.mismatches, samples, 42);
        ASSERT_TRUE(began);
        EXPECT_EQ(began->pass, c.pass);
        EXPECT_EQ(began->seconds, c.seconds);
        EXPECT_EQ(began->temperature_c, c.temperature);
    }
    EXPECT_FALSE(find_errors_began({0, 0}, samples, 42));
    // Without samples the failing pass is still found from the mismatch counts; it is taken to end
    // with the run, and its temperature stays empty.
    const auto without_telemetry = find_errors_began({0, 1}, {}, 42);
    ASSERT_TRUE(without_telemetry);
    EXPECT_EQ(without_telemetry->seconds, 42);
    EXPECT_FALSE(without_telemetry->temperature_c);
}

TEST(TelemetryFindings, PeakTemperatureAndClockEventReasons)
{
    // The first sample keeps no temperature, so the search for the peak has to step over an empty
    // figure.
    std::vector<TelemetrySample> samples(4);
    samples[1].temperature_c = 70;
    samples[1].seconds = 5;
    samples[2].temperature_c = 70;  // the first time the peak was reached counts
    samples[2].clock_event_reasons = 0x1 | 0x40;
    samples[3].clock_event_reasons = 0x4;
    ASSERT_NE(peak_temperature(samples), nullptr);
    EXPECT_EQ(peak_temperature(samples)->seconds, 5);
    EXPECT_EQ(peak_temperature({TelemetrySample{}}), nullptr);
    // 0x1, 0x40 and 0x4 joined give 0x45; samples without reasons add nothing.
    EXPECT_EQ(clock_event_reasons_seen(samples), 0x45u);
    EXPECT_EQ(clock_event_reason_names(0x45), "SW power cap, HW thermal slowdown");
    EXPECT_EQ(clock_event_reason_names(0x1), "") << "an idle GPU is not slowed down";
    // Nine bits are set but eight names are expected, since the lowest is GPU idle.
    EXPECT_EQ(clock_event_reason_names(0x1ff),
              "applications clocks setting, SW power cap, HW slowdown, sync boost, SW thermal slowdown, "
              "HW thermal slowdown, HW power brake slowdown, display clock setting");
}

}  // namespace
