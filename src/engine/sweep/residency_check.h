// Whether the test buffer is really the device's own memory. A driver may
// place part of an allocation in system memory (Windows' sysmem fallback)
// or move it out of VRAM under pressure; the device then serves that part
// over the PCIe link, many times slower than its own memory. The check
// times device-side fills of each slice of the buffer and names the slices
// served far slower than the rest, or no faster than a small multiple of
// the link's rate, which it measures by reading part of the buffer back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/memory_backend.h"

struct SweepContext;

struct ResidencyCheck {
    bool ran = false;  // the backend timed its fills and every slice was timed
    // The device had no timer of its own: the fills were timed by waiting
    // for them, a weaker check that names a slice only when it stays slow.
    bool timed_by_waiting = false;
    std::string why_by_waiting;  // as the backend said it
    double link_bytes_per_second = 0;  // the read back's rate; 0: not measured
    std::uint64_t slice_bytes = 0;
    std::uint64_t slices = 0;
    // Why the slices were timed but not judged: the device's memory is the
    // host's (see MemoryBackend::host_memory_reason); empty when judged.
    std::string not_judged;
    std::uint64_t not_vram_bytes = 0;
    std::vector<ByteRange> not_vram;  // the slow slices, neighbours merged, in address order
    // The checks run (a heat soak checks again at each sweep's start) and
    // their seconds in all: what checking cost the run.
    std::int32_t checks = 0;
    double seconds = 0;
};

// Slices this many times slower per byte than the reference are not VRAM.
constexpr double slow_slice_factor = 4.0;
// Timed by waiting, a fill's time is partly the host's, which a busy host
// stretches: only a slice this many times slower is named then. System
// memory is 10 to 100 times slower than VRAM.
constexpr double slow_by_waiting_factor = 16.0;
// Slices served no faster than this many times the link's rate are not
// VRAM, however alike all slices are.
constexpr double link_bound_factor = 3.0;

// Which of the slices, by seconds per byte, were served `factor` times
// slower than the rest or, when `link_bytes_per_second` is above 0, no
// faster than link_bound_factor times it (see residency_check.cpp).
std::vector<bool> find_slow_slices(const std::vector<double>& seconds_per_byte, double link_bytes_per_second,
                                   double factor);

// Times a fill of `value` over each slice of the backend's allocation, which
// must hold `value` already, so the memory keeps what it held. A backend
// that cannot time fills leaves `check.ran` false. False ends the run: with
// `error` set when a call failed, and `at` the range it worked on, or with
// `error` empty when `stop_flag` was seen.
bool check_residency(MemoryBackend& backend, std::uint32_t value, const std::atomic<bool>* stop_flag,
                     ResidencyCheck& check, ByteRange& at, std::string& error);

// The detail line the sweep shows after the check.
std::string residency_detail(const ResidencyCheck& check);

// The check as a stage of the sweep, which the backend's allocation holds
// `value` for: a failure names the check and the range it worked on, not
// the fill before it, and so does a hardware fault. False ends the run: a
// stop request when `error` is empty.
bool run_residency_check(SweepContext& run, std::uint32_t value, ResidencyCheck& check, std::string& error);

// "not judged - <why>, so ..." for a check that did not judge the slices.
std::string residency_not_judged_text(const ResidencyCheck& check);

// Whether a later sweep checks again, `seconds_since_first` after the first
// check began: the checks so far within `share` of that time
// (SweepPlan::recheck_share), and never memory that is the host's (it is
// not judged).
bool recheck_due(const ResidencyCheck& check, double seconds_since_first, double share);

// A heat soak's later sweep checks again, after its first fill of a
// constant `value` (when recheck_due says so): memory moved out of VRAM
// during the soak is named beside what was named before. False ends the
// run, as run_residency_check.
bool recheck_residency(SweepContext& run, std::uint32_t value, std::int32_t sweep, ResidencyCheck& check,
                       std::string& error);

// Of `bytes_verified` over `passes` whole passes, the bytes that were VRAM.
std::uint64_t vram_bytes_verified(const ResidencyCheck& check, std::uint64_t bytes_verified, std::int32_t passes);
