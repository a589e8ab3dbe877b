// One contiguous test allocation on some device, addressed by byte offsets.
// Every failing operation returns false and replaces `error` with one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/clock.h"
#include "engine/hardware_fault.h"

class DeviceScreen;

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

// What timed_fills tells.
struct FillTimes {
    // True: timed by the host's clock, waiting for each range's fills, so a
    // host late to notice that they ended adds its delay. False: by the
    // device's events, with the fills queued back to back behind a lead fill,
    // so the device never waits for the host inside a timing.
    bool by_waiting = false;
    std::string why_waiting;      // with by_waiting: why, e.g. "the driver has no events"
    std::vector<double> seconds;  // one per range, all its repeats together
    ByteRange at;                 // on failure, the ranges in work
};

// A new operation is forwarded by WatchedMemory (watched_memory.h) too,
// which stands in for every card's backend during a test.
class MemoryBackend {
public:
    virtual ~MemoryBackend() = default;
    virtual std::string name() const = 0;
    virtual bool allocate(std::uint64_t bytes, std::string& error) = 0;
    virtual std::uint64_t size() const = 0;
    // After allocate() was refused for want of room: the largest size that
    // would fit now (below the refused one), 0 when the backend cannot tell.
    virtual std::uint64_t largest_fit() const { return 0; }
    virtual void release() = 0;
    virtual bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) = 0;
    virtual bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) = 0;
    virtual bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) = 0;
    // Device-side copy between the two halves of the allocation.
    virtual bool replicate(std::string& error) = 0;
    // Whether timed_fills can tell how long the device took for fills. The
    // default cannot: host memory has no slow part to find.
    virtual bool can_time_fills() const { return false; }
    // Host memory the backend holds for the device to reach now (staging and
    // read buffers): the system counts it as the process's non-local video
    // memory, beside whatever of the allocation the driver put there.
    virtual std::uint64_t host_staging_bytes() const { return 0; }
    // Fills each of `ranges` with `value`, `repeats[i]` times for range i,
    // as `fill` does, and tells the seconds each range's fills took: by the
    // device's own clock where it has one, else by the host's, waiting for
    // each range (see FillTimes). The ranges are in address order. On
    // failure `times.at` spans the ranges whose work may have failed.
    virtual bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                             std::uint32_t value, FillTimes& times, std::string& error)
    {
        (void)ranges, (void)repeats, (void)value, (void)times;
        error = "this memory cannot time its fills";
        return false;
    }
    // A read as `read` does it, and the seconds it took by the host's clock,
    // which tells the rate of the link to the device; 0 from a backend that
    // has no link.
    virtual bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds, std::string& error)
    {
        seconds = 0;
        return read(offset, out, bytes, error);
    }
    // Why this device's memory is the host's own (a software device, an
    // integrated GPU), so that no timing can tell VRAM from system memory;
    // empty for a card with memory of its own.
    virtual std::string host_memory_reason() const { return {}; }
    // Verification on the device, when this backend can run it; owned by the
    // backend and valid while it holds its allocation.
    virtual DeviceScreen* device_screen() { return nullptr; }
    // Called once the device screen has failed and been given up. A device
    // that the failure left unusable (a kernel fault spoils a GPU's context)
    // is started afresh: the screen, the lent read buffers, the allocation
    // and the device's state are let go, and an allocation of the same size
    // is taken anew, whose contents are then unknown (`memory_lost`). False
    // when that could not be done; the backend then holds nothing. The
    // default's memory never goes.
    virtual bool recover_device(bool& memory_lost, std::string& error)
    {
        (void)error;
        memory_lost = false;
        return true;
    }

    // True when the last failing operation failed because of the hardware
    // (an uncorrectable ECC error, a GPU that stopped responding), with the
    // driver's call and result. Such a device is not to be started afresh:
    // the failure is a finding. The default's failures never are.
    virtual bool hardware_signal(HardwareSignal& signal)
    {
        (void)signal;
        return false;
    }

    // Overlapped read-back, for a device whose transfers can run while the
    // host compares. open_read_buffers lends `count` host buffers of `bytes`
    // each (page-locked on a GPU) for start_read; it answers false when the
    // backend has none, with a one-line reason in `note` when it has them but
    // could not set them up. The default has none.
    virtual bool open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                                   std::string& note)
    {
        (void)bytes, (void)count, (void)buffers, (void)note;
        return false;
    }
    // Waits for started reads and takes the buffers back; release() does too.
    virtual void close_read_buffers() {}
    // Starts reading [offset, offset + bytes) into `out`, which must stay
    // untouched until wait_reads returns. The default reads at once.
    virtual bool start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
    {
        return read(offset, out, bytes, error);
    }
    // Blocks until every started read is complete; false with the first
    // failure's text.
    virtual bool wait_reads(std::string& error)
    {
        (void)error;
        return true;
    }
    // Blocks until the read into `out` is complete; a backend that cannot
    // tell reads apart waits for all of them.
    virtual bool wait_read(const void* out, std::string& error)
    {
        (void)out;
        return wait_reads(error);
    }
};

// What replicate() copies of an allocation of `size` bytes: its first half,
// in whole pages, onto the second. False, with the reason, when the
// allocation is too small to have such a half.
inline bool replication_half(std::uint64_t size, std::uint64_t& half, std::string& error)
{
    half = size / 8192 * 4096;
    if (half != 0) return true;
    error = "allocation too small for a device-side replication pass";
    return false;
}

// A read as MemoryBackend::read does it, timed by the host's clock: the
// timed_read of a backend behind a link.
inline bool read_timed_by_host(MemoryBackend& backend, std::uint64_t offset, void* out, std::uint64_t bytes,
                               double& seconds, std::string& error)
{
    const double begun = monotonic_seconds();
    if (!backend.read(offset, out, bytes, error)) return false;
    seconds = monotonic_seconds() - begun;
    return true;
}
