// The device side of the fake CUDA driver, as unkind as a real card: fills
// and device-side copies are queued and done after the call that queued them
// has returned, taking their modelled time in wall time; their failures show
// up later, at a call that waits; transfers over the bus take their time; and
// a dead memory chip or a flaky data line corrupts what is read back.
//
// Settings, in the fake CUDA driver's file (numbers may be 0x hexadecimal):
//   device_bandwidth = <bytes per second>   default 64 GiB/s, eight times the
//       link's, as VRAM is many times faster than any card's link. A queued fill
//       of n bytes takes n / bandwidth, a device-side copy 2n / bandwidth (it
//       reads and writes), each starting when the work before it has ended.
//       Work on host-backed memory (see vram_size in fake_cuda.cpp) moves
//       those bytes at the link rate instead.
//   device_bandwidth_fall = <fraction> <from> <to> [<unix time>]   the
//       bandwidth falls by that share over that span (fake_config.h), as a
//       card's does whose memory retries transfers the link corrupted.
//   sm_count = <n>                           default 40: the multiprocessors
//       that cuDeviceGetAttribute reports and the kernels' duration model
//       spreads a launch over.
//   kernel_exec_timeout = <0|1>              default 0. 1: a display watchdog
//       guards the card (as the attribute says): a kernel whose modelled
//       run passes watchdog_seconds (default 2) is stopped there and leaves
//       CUDA_ERROR_LAUNCH_TIMEOUT (702) on its context, sticky as above.
//   integrated = <0|1>                       default 0. 1: an integrated GPU
//       (CU_DEVICE_ATTRIBUTE_INTEGRATED), whose memory is the host's.
//   link_rate = <bytes per second>          default 8 GiB/s. cuMemcpyDtoH,
//       its asynchronous form and cuMemcpyHtoD take bytes / rate of the
//       link, one after the other, from the call on (a copy engine does not
//       wait for a thread to be scheduled); the time not spent copying is
//       spent sleeping as a DMA transfer would, not computing.
//   fail_work = <call> <result> [<n>|every] the work queued by the call's n-th
//       successful use (cuMemsetD32 or cuMemcpyDtoD) fails on the device:
//       the call itself succeeds, the next call that waits for the device
//       returns <result> (719 is CUDA_ERROR_LAUNCH_FAILED), and so does every
//       later call on that context until the context is destroyed or the
//       primary context's last reference is released, which frees the
//       allocations made in it.
//   dead_region = <offset> <length> [<seed>] in every allocation, words read
//       back from [offset, offset + length) are unrelated values, different
//       on every read; length 0 reaches the end of the allocation.
//   flaky_bit = <bit> <probability> <offset> <length> [<seed>] in that range
//       of every allocation, each word read back has the bit inverted with
//       that probability (0 to 1); the stored word stays right.
//   flaky_from = <degrees>   the flaky bits act only once the card is that
//       warm by temperature_ramp (see fake_config.h; the NVML fake's
//       settings carry the same line); without a ramp they always act.
//   ecc_uncorrectable = <offset> <length> [read|all]   in every allocation,
//       work that reads [offset, offset + length) fails with
//       CUDA_ERROR_ECC_UNCORRECTABLE (214): cuMemcpyDtoH at once, its
//       asynchronous form at the next wait, a device-side copy from there
//       or a kernel over it at the next call that waits. With "all", work
//       that writes there (fills, copies to it, cuMemcpyHtoD) fails too.
//       The error is sticky, as the driver's: every later call on that
//       context returns it until the context goes. Length 0 reaches the end.
// What a dead word or a flaky bit reads is a function of <seed> (default 1),
// the place, the stored word and how often its 4 KiB block has been read
// back (cuMemcpyDtoH and its asynchronous form) since anything last wrote
// into the block. So a run reads the same words whichever chunks it reads,
// in whatever order, and a kernel's reads, which count as none, see what the
// next read back of the same words will return.
//
// Calls that wait for the device: cuCtxSynchronize, cuMemcpyDtoH,
// cuMemcpyHtoD and cuMemFree. The other calls on a context first retire the
// work that has ended by then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_config.h"

namespace fake {

// splitmix64: small, and the same sequence on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double unit();  // [0, 1)

private:
    std::uint64_t state_;
};

// Reads back of each 4 KiB block of one allocation since anything last
// wrote into the block. A read and a write may come from different threads
// (a stream's copies run on their own).
class ReadCounts {
public:
    static constexpr std::uint64_t block_bytes = 4096;

    explicit ReadCounts(std::uint64_t allocation_bytes);
    std::uint64_t allocation_bytes() const { return bytes_; }
    std::uint32_t of_block(std::uint64_t block) const { return counts_[block].load(); }
    // Every block that [offset, offset + bytes) touches.
    void read(std::uint64_t offset, std::uint64_t bytes);
    void written(std::uint64_t offset, std::uint64_t bytes);

private:
    std::uint64_t bytes_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> counts_;
};

// What a kernel's work says once it has run: an error that it leaves on
// its context (0: none; it sticks as failed work's does) and how long it
// ran on the modelled card.
struct KernelOutcome {
    int result = 0;
    double seconds = 0;
};

// The driver may be called from several threads at once, as the real one
// allows: every exported call holds this lock, and gives it up while it
// sleeps out modelled device or link time, so that other threads' calls
// (another card's, above all) go on meanwhile.
class DriverLock {
public:
    DriverLock();
    ~DriverLock();
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;
};

// Gives the lock up for a wait (modelled time, a stream's copies), as a
// thread blocked in the real driver holds up no other thread's calls.
class DriverLockReleased {
public:
    DriverLockReleased();
    ~DriverLockReleased();
    DriverLockReleased(const DriverLockReleased&) = delete;
    DriverLockReleased& operator=(const DriverLockReleased&) = delete;

private:
    int depth_;
};

class DeviceModel {
public:
    using Clock = std::chrono::steady_clock;

    // True when the setting is one of the model's (and it was taken).
    bool accept(const std::string& key, const std::string& value);

    // The card a context belongs to: each card runs its own work, one piece
    // after the other, beside the other cards' (the default: one card).
    void set_card_of(std::function<int(const void*)> card_of) { card_of_ = std::move(card_of); }

    // Queues the work of `call` on `context`; `work` changes the memory when
    // the work is retired, unless a fail_work rule picked this use. Of the
    // bytes moved, `host_bytes` lie in host-backed memory (past the VRAM,
    // fake_cuda.cpp's vram_size) and move at the link rate. `result`, when
    // not 0, is the failure of the work itself.
    void queue(const void* context, const std::string& call, double bytes_moved, std::function<void()> work,
               double host_bytes = 0, int result = 0);
    // When the work queued so far on the context's card ends (now, when none
    // is queued): the time an event recorded now takes.
    Clock::time_point work_end(const void* context) const;
    // Queues a kernel whose time is known only once it has run: it is booked
    // for `bytes_moved` / bandwidth, and the work after it moves back by
    // whatever longer its outcome says it ran. A `result` other than 0 fails
    // it before it runs, as queue's does.
    void queue_kernel(const void* context, const std::string& call, double bytes_moved,
                      std::function<KernelOutcome()> work, int result = 0);
    // Retires the work that has ended by now.
    void retire_ended();
    // Does all work queued on the context's card and returns once the last
    // of it has ended.
    void finish_all(const void* context);
    // The error failed work left on the context, or 0.
    int context_error(const void* context) const;
    // Leaves `code` on the context, as failed work would, unless an error
    // is there already.
    void break_context(const void* context, int code);
    // Whether [offset, offset + bytes) of an allocation touches a region
    // with uncorrectable ECC errors, for work that reads (`writes` false) or
    // writes there.
    bool ecc_touched(std::uint64_t offset, std::uint64_t bytes, std::uint64_t allocation_bytes, bool writes) const;

    // The context is going away: its work is finished and its error
    // forgotten. True when failed work had left an error on it.
    bool end_context(const void* context);

    // Books the link of card `device` for a transfer of `bytes` asked for
    // now, as a copy engine would: it starts once the transfers booked
    // before it on that card's link are done and takes bytes / link rate.
    // Returns when it ends.
    Clock::time_point book_transfer(std::uint64_t bytes, int device);
    // Returns no earlier than `end`.
    static void wait_until(Clock::time_point end);

    // As it is now: device_bandwidth_fall may have lowered it.
    double device_bandwidth() const { return device_bandwidth_ * remaining_share(bandwidth_fall_); }
    unsigned sm_count() const { return sm_count_; }
    bool kernel_exec_timeout() const { return kernel_exec_timeout_; }
    bool integrated() const { return integrated_; }
    double watchdog_seconds() const { return watchdog_seconds_; }

    // Corrupts the words read from an allocation, `bytes` of it from byte
    // `offset` on, as the dead regions and flaky bits say, for the reads its
    // blocks have had.
    void corrupt_read(std::uint64_t offset, const ReadCounts& counts, unsigned char* out, std::uint64_t bytes) const;

private:
    struct Work {
        const void* context;
        Clock::time_point start, end;
        int result;  // 0: the work succeeds
        std::function<void()> change;
        std::function<KernelOutcome()> kernel;  // instead of change
    };
    struct DeadRegion {
        std::uint64_t offset;
        std::uint64_t length;
        std::uint64_t seed;
    };
    struct FlakyBit {
        std::uint32_t bit;
        double probability;
        std::uint64_t offset;
        std::uint64_t length;
        std::uint64_t seed;
    };

    // Does the work; the time it ran past its booked end.
    Clock::duration retire(Work& work);
    // Retires the first work queued on a card and moves the rest back by
    // its overrun.
    Clock::time_point retire_first(std::deque<Work>& lane);
    int card_of(const void* context) const { return card_of_ && context != nullptr ? card_of_(context) : 0; }

    double device_bandwidth_ = 64.0 * 1024 * 1024 * 1024;
    LinearFall bandwidth_fall_;
    double link_rate_ = 8.0 * 1024 * 1024 * 1024;
    unsigned sm_count_ = 40;
    bool kernel_exec_timeout_ = false;
    bool integrated_ = false;
    double watchdog_seconds_ = 2;
    std::map<int, Clock::time_point> link_free_;  // by device: each card has its own link
    CallLog work_calls_;
    std::map<int, std::deque<Work>> queued_;  // by card
    std::function<int(const void*)> card_of_;
    std::map<const void*, int> errors_;
    std::vector<DeadRegion> dead_regions_;
    std::vector<FlakyBit> flaky_bits_;
    TemperatureRamp ramp_;
    double flaky_from_ = 0.0;
    struct EccRegion {
        std::uint64_t offset;
        std::uint64_t length;
        bool on_writes;
    };
    std::vector<EccRegion> ecc_regions_;
};

}  // namespace fake
