// Fills timed as the device did them, and reads timed by the host, for the
// residency check.
#include "console/clock.h"
#include "gpu/cuda/cuda_backend.h"

namespace {

// Events on the current context, destroyed on every way out; none when the
// driver lacks the entry points or refuses to make one of them, and then
// `why()` says which.
class Events {
public:
    Events(const CudaDriver& driver, std::size_t count) : api_(driver.api())
    {
        if (api_.cuEventCreate == nullptr || api_.cuEventRecord == nullptr || api_.cuEventSynchronize == nullptr ||
            api_.cuEventElapsedTime == nullptr || api_.cuEventDestroy == nullptr) {
            why_ = "the driver has no events";
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            CUevent event = nullptr;
            const CUresult made = api_.cuEventCreate(&event, 0);
            if (made != CUDA_SUCCESS) {
                why_ = "cuEventCreate failed: " + driver.error_name(made) + " (" + driver.error_text(made) + ")";
                destroy();
                return;
            }
            events_.push_back(event);
        }
    }
    ~Events() { destroy(); }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    bool ready() const { return !events_.empty(); }
    const std::string& why() const { return why_; }
    CUevent operator[](std::size_t i) const { return events_[i]; }

private:
    void destroy()
    {
        for (CUevent event : events_) api_.cuEventDestroy(event);
        events_.clear();
    }

    const CudaApi& api_;
    std::vector<CUevent> events_;
    std::string why_;
};

}  // namespace

bool CudaMemoryBackend::can_time_fills() const
{
    return base_ != 0;
}

bool CudaMemoryBackend::timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                    std::uint32_t value, FillTimes& times, std::string& error)
{
    times = FillTimes{};
    times.seconds.assign(ranges.size(), 0.0);
    const Events events(driver_, ranges.size() + 1);
    times.by_waiting = !events.ready();
    times.why_waiting = events.why();
    if (times.by_waiting) return fills_timed_by_waiting(ranges, repeats, value, times, error);

    // Everything is queued before anything is waited for, behind a lead fill
    // of the whole allocation that keeps the device busy meanwhile: each
    // timing then runs from the end of the work before it to the end of its
    // own, and a host late to queue a fill is not counted against the memory.
    // All goes to the default stream, which cuMemsetD32 uses too.
    const CudaApi& api = driver_.api();
    times.at = {0, allocated_bytes_ / 4 * 4};
    if (!queue_fill(0, allocated_bytes_ / 4, value, error) ||
        !driver_.check_result(api.cuEventRecord(events[0], nullptr), "cuEventRecord", error))
        return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        times.at = ranges[i];
        for (std::uint32_t r = 0; r < repeats[i]; ++r)
            if (!queue_fill(ranges[i].offset, ranges[i].bytes / 4, value, error)) return false;
        if (!driver_.check_result(api.cuEventRecord(events[i + 1], nullptr), "cuEventRecord", error)) return false;
    }
    // Waiting for an event is waiting for the fills before it. A failure of
    // one shows up at the first wait after it failed, which may come before
    // its own event: a failed wait names every range not yet confirmed.
    times.at = {0, allocated_bytes_ / 4 * 4};
    if (!driver_.check_result(api.cuEventSynchronize(events[0]), "fill on the device (cuMemsetD32)", error))
        return false;
    const std::uint64_t queued_end = ranges.empty() ? 0 : ranges.back().offset + ranges.back().bytes;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        times.at = {ranges[i].offset, queued_end - ranges[i].offset};
        float milliseconds = 0;
        if (!driver_.check_result(api.cuEventSynchronize(events[i + 1]), "fill on the device (cuMemsetD32)", error) ||
            !driver_.check_result(api.cuEventElapsedTime(&milliseconds, events[i], events[i + 1]),
                                  "cuEventElapsedTime", error))
            return false;
        times.seconds[i] = milliseconds / 1000.0;
    }
    return true;
}

// Each range's fills are queued and waited for; the time includes a launch,
// a wait and whatever delay the host had in noticing the end.
bool CudaMemoryBackend::fills_timed_by_waiting(const std::vector<ByteRange>& ranges,
                                               const std::vector<std::uint32_t>& repeats, std::uint32_t value,
                                               FillTimes& times, std::string& error)
{
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        times.at = ranges[i];
        const double begun = monotonic_seconds();
        for (std::uint32_t r = 0; r < repeats[i]; ++r)
            if (!queue_fill(ranges[i].offset, ranges[i].bytes / 4, value, error)) return false;
        if (!wait_for_device("fill on the device (cuMemsetD32)", error)) return false;
        times.seconds[i] = monotonic_seconds() - begun;
    }
    return true;
}

bool CudaMemoryBackend::timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                                   std::string& error)
{
    return read_timed_by_host(*this, offset, out, bytes, seconds, error);
}
