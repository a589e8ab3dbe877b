// Samples a GPU's health figures through a sweep on a thread of its own: at
// the start, at each pass boundary, at least every `interval` seconds, and at
// the end. The sweep only tells it that a pass began, which never waits for
// a reading, so a slow driver cannot delay the sweep. What it keeps is
// bounded as it goes (telemetry_bound.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/telemetry_samples.h"
#include "engine/telemetry_snapshot.h"

// One look at the figures while pass `pass` runs (0 before the first):
// false when nothing could be read. The snapshot says what was read through
// its flags; `clock_event_reasons` is set only when the driver gives them.
using ReadTelemetry =
    std::function<bool(int pass, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>& clock_event_reasons)>;

// The figures a snapshot read, as a sample: a figure not read stays empty.
TelemetrySample sample_of(const TelemetrySnapshot& snapshot, double seconds, int pass);

class TelemetrySampler {
public:
    // `seconds` tells the time; the sweep's start is its value at start().
    TelemetrySampler(ReadTelemetry read, std::function<double()> seconds, double interval = 10.0);
    ~TelemetrySampler();
    TelemetrySampler(const TelemetrySampler&) = delete;
    TelemetrySampler& operator=(const TelemetrySampler&) = delete;

    // Takes the first sample and starts the thread; false, with the reason,
    // when the system gives no thread: the samples are then the first and
    // the last only.
    bool start(std::string& error);
    // Pass `pass` (1-based) begins: a sample is due now, one for each pass
    // even when passes are quicker than the driver. Never waits for one.
    void pass_began(int pass);
    // The pass under way found wrong words: the samples that tell when
    // errors began are kept.
    void errors_found();
    // Ends the thread promptly (a reading under way finishes) and takes the
    // last sample. Safe to call twice.
    void stop();
    // The samples so far; complete after stop().
    TelemetryRecord record() const;

    // One step of the thread's work, done on the caller's thread: takes a
    // sample when one is due. The unit tests drive it with a made clock.
    void sample_if_due();
    // Like start(), without a thread.
    void begin();

private:
    void run();
    void take(int pass);

    ReadTelemetry read_;
    std::function<double()> seconds_;
    const double interval_;
    double origin_ = 0.0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool started_ = false;
    std::deque<int> boundaries_due_;
    int pass_ = 0;
    int failing_pass_ = 0;
    double last_sample_ = 0.0;
    std::size_t bound_at_ = 0;  // the sample count at which to bound them again
    TelemetryRecord record_;
    std::thread thread_;
};

// The first failing pass of `pass_mismatches` (1-based), when its samples
// end, and the temperature read then; empty when no pass failed.
std::optional<ErrorsBegan> find_errors_began(const std::vector<std::uint64_t>& pass_mismatches,
                                             const std::vector<TelemetrySample>& samples, double end_seconds);
// The highest temperature sampled, and its sample; null when none was read.
const TelemetrySample* peak_temperature(const std::vector<TelemetrySample>& samples);
// The union of the clock-event reasons sampled; 0 when none.
std::uint64_t clock_event_reasons_seen(const std::vector<TelemetrySample>& samples);
// "SW power cap, HW thermal slowdown", in bit order; GPU idle is left out (it
// is no slowdown under load), as is an unknown bit.
std::string clock_event_reason_names(std::uint64_t reasons);
