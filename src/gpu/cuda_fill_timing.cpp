// Fills timed as the device did them, for the residency check.
#include "console/clock.h"
#include "gpu/cuda_backend.h"

namespace {

// Two events on the current context, destroyed on every way out; none when
// the driver lacks the entry points or refuses to make them.
class EventPair {
public:
    explicit EventPair(const CudaApi& api) : api_(api)
    {
        if (api.cuEventCreate == nullptr || api.cuEventRecord == nullptr || api.cuEventSynchronize == nullptr ||
            api.cuEventElapsedTime == nullptr || api.cuEventDestroy == nullptr)
            return;
        if (api.cuEventCreate(&start, 0) != CUDA_SUCCESS) start = nullptr;
        if (api.cuEventCreate(&end, 0) != CUDA_SUCCESS) end = nullptr;
    }
    ~EventPair()
    {
        if (start != nullptr) api_.cuEventDestroy(start);
        if (end != nullptr) api_.cuEventDestroy(end);
    }
    EventPair(const EventPair&) = delete;
    EventPair& operator=(const EventPair&) = delete;

    bool ready() const { return start != nullptr && end != nullptr; }

    CUevent start = nullptr;
    CUevent end = nullptr;

private:
    const CudaApi& api_;
};

}  // namespace

bool CudaMemoryBackend::can_time_fills() const
{
    return base_ != 0;
}

bool CudaMemoryBackend::timed_fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value,
                                   double& seconds, std::string& error)
{
    const CudaApi& api = driver_.api();
    EventPair events(api);
    if (!events.ready()) {
        // Waiting adds the cost of a launch and a wait to every slice alike.
        const double begun = monotonic_seconds();
        if (!fill(offset, word_count, value, error)) return false;
        seconds = monotonic_seconds() - begun;
        return true;
    }
    // Both events go to the default stream, which cuMemsetD32 uses too.
    float milliseconds = 0;
    if (!driver_.check_result(api.cuEventRecord(events.start, nullptr), "cuEventRecord", error) ||
        !queue_fill(offset, word_count, value, error) ||
        !driver_.check_result(api.cuEventRecord(events.end, nullptr), "cuEventRecord", error) ||
        // Waiting for the end event is waiting for the fill: a failure of
        // the fill, or one left on the context, shows up here.
        !driver_.check_result(api.cuEventSynchronize(events.end), "fill on the device (cuMemsetD32)", error) ||
        !driver_.check_result(api.cuEventElapsedTime(&milliseconds, events.start, events.end), "cuEventElapsedTime",
                              error))
        return false;
    seconds = milliseconds / 1000.0;
    return true;
}
