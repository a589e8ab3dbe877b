#include "engine/sweep/system_residency.h"

#include <algorithm>

#include "console/format.h"

std::uint64_t non_local_tolerance(std::uint64_t buffer_bytes)
{
    return std::max<std::uint64_t>(16ull << 20, buffer_bytes / 100);
}

void note_segment_usage(SystemResidency& residency, const ReadSegmentUsage& read, std::uint64_t staging)
{
    // Without the reading before the allocation, later ones compare to nothing.
    if (!residency.before_read && !residency.reason.empty()) return;
    SegmentUsage usage;
    std::string error = "the system keeps no account of video memory here";
    if (read && read(usage, error)) {
        usage.staging = staging;
        if (residency.before_read) {
            residency.after.push_back(usage);
        } else {
            residency.before = usage;
            residency.before_read = true;
        }
        return;
    }
    if (residency.reason.empty()) residency.reason = error;
}

namespace {

std::uint64_t growth(std::uint64_t from, std::uint64_t to)
{
    return to > from ? to - from : 0;
}

}  // namespace

void judge_system_residency(SystemResidency& residency, std::uint64_t buffer_bytes)
{
    residency.available = residency.before_read && !residency.after.empty();
    if (!residency.available && residency.reason.empty()) residency.reason = "no reading after the allocation";
    residency.non_local_growth = residency.local_growth = residency.not_vram_bytes = 0;
    if (!residency.available) return;
    const SegmentUsage& before = residency.before;
    const SegmentUsage& allocated = residency.after.front();
    residency.local_growth = growth(before.local, allocated.local);
    for (const SegmentUsage& usage : residency.after) {
        // The staging the program added since, and nothing more, is its own.
        const std::uint64_t own = before.non_local + growth(before.staging, usage.staging);
        if (usage.non_local > own)
            residency.non_local_growth = std::max(residency.non_local_growth, usage.non_local - own);
    }
    // An account in which the buffer never appeared (Wine's, or a driver
    // that keeps its memory outside it) says nothing about where it lives.
    std::uint64_t seen = 0;
    for (const SegmentUsage& usage : residency.after)
        seen = std::max(seen, growth(before.local, usage.local) + growth(before.non_local, usage.non_local));
    if (seen < buffer_bytes / 2) {
        residency.available = false;
        residency.non_local_growth = residency.local_growth = 0;
        residency.reason = "the system's account did not show the buffer (the process's usage grew " +
                           format_bytes(seen) + ")";
        return;
    }
    if (residency.non_local_growth > non_local_tolerance(buffer_bytes))
        residency.not_vram_bytes = std::min(residency.non_local_growth, buffer_bytes);
}

std::string system_residency_text(const SystemResidency& residency)
{
    if (!residency.available) return "not available - " + residency.reason;
    if (residency.not_vram_bytes > 0)
        return format_bytes(residency.not_vram_bytes) + " of the buffer in system memory (non-local usage grew " +
               format_bytes(residency.non_local_growth) + " beyond the program's staging)";
    return "all in VRAM (local usage grew " + format_bytes(residency.local_growth) + ", non-local " +
           format_bytes(residency.non_local_growth) + " beyond the program's staging)";
}
