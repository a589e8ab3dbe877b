// The system's own account of where this process's video memory lives.
// Windows (WDDM) keeps, per process and adapter, the bytes in the adapter's
// local segment group (its VRAM) and in the non-local one (system memory
// the card reaches over its link). A test buffer that grows the non-local
// usage beyond the program's own staging was put there, in part, by the
// driver: those bytes are not VRAM, by the system's word. The timing
// residency check (residency_check.h) runs beside it; the report says which
// of the two found what.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SegmentUsage {
    std::uint64_t local = 0;
    std::uint64_t non_local = 0;
    // The program's own host memory the device reaches at that moment
    // (staging and read buffers), which the non-local usage rightly holds.
    std::uint64_t staging = 0;
};

struct SystemResidency {
    bool available = false;  // the reading before the allocation and at least one after it
    bool before_read = false;
    std::string reason;      // the first reading that failed, and why
    SegmentUsage before;     // before the buffer was allocated
    std::vector<SegmentUsage> after;  // after the allocation, then at the end of each sweep
    // The largest growth of the non-local usage over `before`, staging
    // taken off, and the growth of the local usage after the allocation.
    std::uint64_t non_local_growth = 0;
    std::uint64_t local_growth = 0;
    std::uint64_t not_vram_bytes = 0;  // 0 when the system said nothing
};

// Growth up to this much is the driver's own bookkeeping (page tables,
// command buffers), not the test buffer: 16 MiB, or 1 % of the buffer when
// that is more.
std::uint64_t non_local_tolerance(std::uint64_t buffer_bytes);

// One reading of the process's usage on the card's adapter. False, with a
// one-line reason, when the system gives none.
using ReadSegmentUsage = std::function<bool(SegmentUsage& usage, std::string& error)>;

// Takes a reading into `before` (the first one) or `after`; the first
// failure is kept as the reason. `staging`: the program's own host memory
// the device reaches now.
void note_segment_usage(SystemResidency& residency, const ReadSegmentUsage& read, std::uint64_t staging);

// Draws the growth and the bytes that are not VRAM from the readings.
void judge_system_residency(SystemResidency& residency, std::uint64_t buffer_bytes);

// What the system's account says, in one line for the report.
std::string system_residency_text(const SystemResidency& residency);
