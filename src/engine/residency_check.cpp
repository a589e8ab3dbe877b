#include "engine/residency_check.h"

#include <algorithm>
#include <limits>

#include "console/format.h"

namespace {

// Slices of a 256th of the buffer find a spilled part to within a 256th,
// and at least 4 MiB each keep a slice's fill long against the fixed cost
// of starting and timing it when the time is taken by waiting.
const std::uint64_t target_slices = 256;
const std::uint64_t least_slice_bytes = 4ull << 20;
const int retimes = 3;

std::uint64_t slice_size(std::uint64_t size)
{
    const std::uint64_t slice = size / target_slices / 4096 * 4096;
    return std::min(size / 4 * 4, std::max(slice, least_slice_bytes));
}

bool stopped(const std::atomic<bool>* stop_flag)
{
    return stop_flag != nullptr && stop_flag->load();
}

}  // namespace

// The reference is the speed of the fastest quarter of the slices, not the
// median: when more than half of the buffer spilled, the median is the
// link's speed and the spill would go unseen. A quarter rather than the
// single fastest slice, because one slice may be served from the cache.
// VRAM serves fills at hundreds of GB/s and the PCIe link at 4 to 32, so a
// spilled slice is 10 to 100 times slower; equal VRAM slices differ by far
// less than 4 times, even timed by waiting (a slice that a busy host made
// look slow is timed again before it is named).
std::vector<bool> find_slow_slices(const std::vector<double>& seconds_per_byte)
{
    std::vector<bool> slow(seconds_per_byte.size(), false);
    if (seconds_per_byte.empty())
        return slow;
    std::vector<double> sorted = seconds_per_byte;
    std::sort(sorted.begin(), sorted.end());
    const double reference = sorted[(sorted.size() - 1) / 4];
    for (std::size_t i = 0; i < seconds_per_byte.size(); ++i)
        slow[i] = seconds_per_byte[i] > slow_slice_factor * reference;
    return slow;
}

bool check_residency(MemoryBackend& backend, std::uint32_t value, const std::atomic<bool>* stop_flag,
                     ResidencyCheck& check, std::string& error)
{
    check = ResidencyCheck{};
    const std::uint64_t size = backend.size();
    if (!backend.can_time_fills() || size < 4)
        return true;
    const std::uint64_t slice = slice_size(size);
    const std::uint64_t count = size / 4 * 4 / slice;  // the last slice takes the rest
    auto bounds = [&](std::uint64_t i) {
        const std::uint64_t offset = i * slice;
        return ByteRange{offset, i + 1 == count ? size / 4 * 4 - offset : slice};
    };
    // Every slice is timed; a slow one is timed again, up to `retimes` more
    // times, and keeps its fastest time. A spilled slice is slow every time;
    // a VRAM slice looks slow only when the host was late to queue its fill
    // after the start event (a context switch), and that rarely recurs.
    std::vector<double> per_byte(static_cast<std::size_t>(count), std::numeric_limits<double>::infinity());
    std::vector<bool> slow(static_cast<std::size_t>(count), true);
    for (int timing = 0; timing <= retimes && std::find(slow.begin(), slow.end(), true) != slow.end(); ++timing) {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!slow[i])
                continue;
            if (stopped(stop_flag))
                return false;
            const ByteRange range = bounds(i);
            double seconds = 0;
            if (!backend.timed_fill(range.offset, range.bytes / 4, value, seconds, error))
                return false;
            per_byte[i] = std::min(per_byte[i], seconds / static_cast<double>(range.bytes));
        }
        slow = find_slow_slices(per_byte);
    }

    check.ran = true;
    check.slice_bytes = slice;
    check.slices = count;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!slow[i])
            continue;
        const ByteRange range = bounds(i);
        check.not_vram_bytes += range.bytes;
        if (!check.not_vram.empty() && check.not_vram.back().offset + check.not_vram.back().bytes == range.offset)
            check.not_vram.back().bytes += range.bytes;
        else
            check.not_vram.push_back(range);
    }
    return true;
}

std::string residency_detail(const ResidencyCheck& check)
{
    const std::string timed = "timed device fills of " + std::to_string(check.slices) + " slices of " +
                              format_bytes(check.slice_bytes) + ": ";
    if (check.not_vram_bytes == 0)
        return timed + "every slice was served at the speed of VRAM";
    return timed + format_bytes(check.not_vram_bytes) + " served far slower than the rest - not VRAM";
}

std::uint64_t vram_bytes_verified(const ResidencyCheck& check, std::uint64_t bytes_verified, std::int32_t passes)
{
    const std::uint64_t spilled = check.not_vram_bytes * static_cast<std::uint64_t>(std::max(passes, 0));
    return bytes_verified > spilled ? bytes_verified - spilled : 0;
}
