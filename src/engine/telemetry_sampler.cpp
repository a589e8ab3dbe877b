/*
 * Samples telemetry through a sweep and reads findings back out of the samples. start() takes a
 * first sample and launches a thread where run() waits for a pass start or the interval, then
 * sample_if_due() picks the pass and take() reads, stores and now and then bounds. stop() ends the
 * thread and adds a closing sample. The sweep's calls and the thread share the pass, the queue of
 * pass starts and the record under mutex_. Without a thread, begin() and repeated sample_if_due()
 * calls do the same work.
 */
#include "engine/telemetry_sampler.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/telemetry_bound.h"
#include "platform/thread_start.h"

namespace {

// Bounding copies the samples: done every so many new ones, not on each.
const std::size_t samples_between_bounds = 1000;

}  // namespace

TelemetrySample sample_of(const TelemetrySnapshot& snapshot, double seconds, int pass)
{
    TelemetrySample sample;
    sample.seconds = seconds;
    sample.pass = pass;
    // A figure the snapshot lacks stays empty instead of 0. The clock-event reasons are left for
    // take() to add.
    if (snapshot.has_temperature) sample.temperature_c = snapshot.temperature_c;
    if (snapshot.has_fan) sample.fan_percent = snapshot.fan_percent;
    if (snapshot.has_sm_clock) sample.sm_clock_mhz = snapshot.sm_clock_mhz;
    if (snapshot.has_memory_clock) sample.memory_clock_mhz = snapshot.memory_clock_mhz;
    if (snapshot.has_power) sample.power_mw = snapshot.power_mw;
    if (snapshot.has_power_limit) sample.power_limit_mw = snapshot.power_limit_mw;
    if (snapshot.has_gpu_utilization) sample.gpu_utilization = snapshot.gpu_utilization;
    if (snapshot.has_memory_utilization) sample.memory_utilization = snapshot.memory_utilization;
    if (snapshot.has_ecc_corrected) sample.ecc_corrected = snapshot.ecc_corrected;
    if (snapshot.has_ecc_uncorrected) sample.ecc_uncorrected = snapshot.ecc_uncorrected;
    return sample;
}

TelemetrySampler::TelemetrySampler(ReadTelemetry read, std::function<double()> seconds, double interval)
    : read_(std::move(read)), seconds_(std::move(seconds)), interval_(interval)
{
}

TelemetrySampler::~TelemetrySampler()
{
    // run() uses this object's members, so its thread must end before they go.
    stop();
}

void TelemetrySampler::begin()
{
    origin_ = seconds_();
    started_ = true;
    take(0);
}

bool TelemetrySampler::start(std::string& error)
{
    // begin() writes origin_ and started_ without the lock, so it has to come before the thread
    // exists.
    begin();
    return platform::start_thread(thread_, [this] { run(); }, error);
}

void TelemetrySampler::pass_began(int pass)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pass_ = pass;
        // Queued, not just flagged: passes that begin while a reading is under way each wait for a
        // sample of their own, oldest first.
        boundaries_due_.push_back(pass);
    }
    wake_.notify_one();
}

void TelemetrySampler::errors_found()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Later calls change nothing, so this stays the first pass with errors; 0 means none so far.
    if (failing_pass_ == 0) failing_pass_ = pass_;
}

void TelemetrySampler::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !started_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    // Joined with the lock released, as run() must take it again to see stopping_ and leave.
    if (thread_.joinable()) thread_.join();
    int pass = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pass = pass_;
    }
    // take() locks mutex_ itself, so the pass was copied out first.
    take(pass);
    std::lock_guard<std::mutex> lock(mutex_);
    record_.samples = bound_samples(record_.samples, failing_pass_);
}

TelemetryRecord TelemetrySampler::record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

void TelemetrySampler::sample_if_due()
{
    int pass = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (!boundaries_due_.empty()) {
            pass = boundaries_due_.front();
            boundaries_due_.pop_front();
        } else if (seconds_() - origin_ - last_sample_ >= interval_) {
            pass = pass_;
        } else {
            return;
        }
    }
    take(pass);
}

void TelemetrySampler::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Last sample at 20 s, interval 10 s, now 24 s: wait 6 s. An overdue sample gives 0, not a
        // negative wait.
        const double wait = std::max(0.0, last_sample_ + interval_ - (seconds_() - origin_));
        // The condition is checked before sleeping, so a pass_began() during the last reading,
        // whose notify found no one waiting, is not missed.
        wake_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopping_ || !boundaries_due_.empty(); });
        if (stopping_) break;
        lock.unlock();
        sample_if_due();
        lock.lock();
    }
}

// Reads without the lock held, so that pass_began() never waits for the driver.
void TelemetrySampler::take(int pass)
{
    TelemetrySnapshot snapshot;
    std::optional<std::uint64_t> reasons;
    const double at = seconds_() - origin_;
    const bool read = read_ && read_(pass, snapshot, reasons);
    std::lock_guard<std::mutex> lock(mutex_);
    // Set even when the reading fails, so the next try comes an interval later; otherwise run()
    // would find it overdue at once and spin.
    last_sample_ = at;
    if (!read) return;
    TelemetrySample sample = sample_of(snapshot, at, pass);
    sample.clock_event_reasons = reasons;
    record_.samples.push_back(sample);
    if (record_.samples.size() < bound_at_) return;
    record_.samples = bound_samples(record_.samples, failing_pass_);
    bound_at_ = record_.samples.size() + samples_between_bounds;
}

std::optional<ErrorsBegan> find_errors_began(const std::vector<std::uint64_t>& pass_mismatches,
                                             const std::vector<TelemetrySample>& samples, double end_seconds)
{
    const auto failing = std::find_if(pass_mismatches.begin(), pass_mismatches.end(),
                                      [](std::uint64_t count) { return count > 0; });
    if (failing == pass_mismatches.end()) return std::nullopt;
    ErrorsBegan began;
    // The first entry is pass 1, so index 2 means pass 3.
    began.pass = static_cast<int>(failing - pass_mismatches.begin()) + 1;
    // The pass ends where the next begins, or with the run; the errors were
    // found by then, and the temperature read nearest that moment counts.
    const auto after = std::find_if(samples.begin(), samples.end(),
                                     [&](const TelemetrySample& sample) { return sample.pass > began.pass; });
    began.seconds = after != samples.end() ? after->seconds : end_seconds;
    for (const TelemetrySample& sample : samples) {
        if (sample.seconds > began.seconds) break;
        if (sample.temperature_c) began.temperature_c = sample.temperature_c;
    }
    if (!began.temperature_c && after != samples.end()) began.temperature_c = after->temperature_c;
    return began;
}

const TelemetrySample* peak_temperature(const std::vector<TelemetrySample>& samples)
{
    const TelemetrySample* peak = nullptr;
    for (const TelemetrySample& sample : samples) {
        // The first of equal peaks wins. The pointer leads into the caller's vector and lasts only
        // as long as its elements stay put.
        if (sample.temperature_c && (peak == nullptr || *sample.temperature_c > *peak->temperature_c)) peak = &sample;
    }
    return peak;
}

std::uint64_t clock_event_reasons_seen(const std::vector<TelemetrySample>& samples)
{
    std::uint64_t seen = 0;
    for (const TelemetrySample& sample : samples)
        seen |= sample.clock_event_reasons.value_or(0);
    return seen;
}

std::string clock_event_reason_names(std::uint64_t reasons)
{
    static const struct {
        std::uint64_t bit;
        const char* name;
    } names[] = {
        {0x2, "applications clocks setting"},
        {0x4, "SW power cap"},
        {0x8, "HW slowdown"},
        {0x10, "sync boost"},
        {0x20, "SW thermal slowdown"},
        {0x40, "HW thermal slowdown"},
        {0x80, "HW power brake slowdown"},
        {0x100, "display clock setting"},
        {0x200, "board limit"},
        {0x400, "reliability"},
    };
    std::string text;
    for (const auto& name : names) {
        // Table order sets the order of names: 0x44 gives "SW power cap, HW thermal slowdown". A
        // bit outside the table adds nothing, so 0x1 gives an empty text.
        if ((reasons & name.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name.name;
    }
    return text;
}
