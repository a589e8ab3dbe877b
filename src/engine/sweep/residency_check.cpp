#include "engine/sweep/residency_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "console/clock.h"
#include "console/format.h"
#include "engine/sweep/sweep_context.h"

namespace {

// Slices of a 256th of the buffer find a spilled part to within a 256th,
// and at least 4 MiB each keep a slice's fill long against the fixed cost
// of starting and timing it when the time is taken by waiting.
const std::uint64_t target_slices = 256;
const std::uint64_t least_slice_bytes = 4ull << 20;
const int retimes = 3;
// The link is timed by reading this much back, the fastest of a few reads.
const std::uint64_t link_read_bytes = 16ull << 20;
const int link_reads = 3;
// Timed by waiting, a retimed slice is filled again and again for about this
// long before the host looks, so that its delay in looking is small beside it.
const double least_waited_seconds = 0.02;
const std::uint32_t most_repeats = 1024;

std::uint64_t slice_size(std::uint64_t size)
{
    const std::uint64_t slice = size / target_slices / 4096 * 4096;
    return std::min(size / 4 * 4, std::max(slice, least_slice_bytes));
}

bool stopped(const std::atomic<bool>* stop_flag)
{
    return stop_flag != nullptr && stop_flag->load();
}

// The rate of the link by the fastest of a few reads of the buffer's start:
// a host that is late only makes a read look slower, and the bound lower.
bool measure_link(MemoryBackend& backend, double& bytes_per_second, ByteRange& at, std::string& error)
{
    at = {0, std::min(link_read_bytes, backend.size() / 4 * 4)};
    std::vector<std::uint32_t> words;
    try {
        words.resize(static_cast<std::size_t>(at.bytes / 4));
    } catch (const std::bad_alloc&) {
        return true;  // the check goes on without the bound
    }
    bytes_per_second = 0;
    for (int i = 0; i < link_reads; ++i) {
        double seconds = 0;
        if (!backend.timed_read(0, words.data(), at.bytes, seconds, error))
            return false;
        if (seconds > 0)
            bytes_per_second = std::max(bytes_per_second, static_cast<double>(at.bytes) / seconds);
    }
    return true;
}

// How often a slice is filled in one timing by waiting: once at first, then
// for about least_waited_seconds at the fastest it has been seen to fill.
std::uint32_t repeats_for(bool by_waiting, double fastest_fill_seconds)
{
    if (!by_waiting || !std::isfinite(fastest_fill_seconds))
        return 1;
    if (fastest_fill_seconds <= least_waited_seconds / most_repeats)
        return most_repeats;
    return static_cast<std::uint32_t>(std::ceil(least_waited_seconds / fastest_fill_seconds));
}

// The named slices, neighbours merged.
void name_slow_slices(const std::vector<bool>& slow, const std::vector<ByteRange>& slices, ResidencyCheck& check)
{
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (!slow[i])
            continue;
        check.not_vram_bytes += slices[i].bytes;
        ByteRange* last = check.not_vram.empty() ? nullptr : &check.not_vram.back();
        if (last != nullptr && last->offset + last->bytes == slices[i].offset)
            last->bytes += slices[i].bytes;
        else
            check.not_vram.push_back(slices[i]);
    }
}

}  // namespace

// The reference is the speed of the fastest quarter of the slices, not the
// median: when more than half of the buffer spilled, the median is the
// link's speed and the spill would go unseen. A quarter rather than the
// single fastest slice, because one slice may be served from the cache.
// VRAM serves fills at hundreds of GB/s and the PCIe link at 4 to 32, so a
// spilled slice is 10 to 100 times slower; equal VRAM slices differ by far
// less than 4 times. When more than three quarters spilled, the reference
// is itself system memory: the link's rate then tells. System memory is
// served at most at the link's rate, and VRAM fills at 5 to 40 times it
// even on the slowest cards, while the read that measured the link is
// slower than the link, never faster.
std::vector<bool> find_slow_slices(const std::vector<double>& seconds_per_byte, double link_bytes_per_second,
                                   double factor)
{
    std::vector<bool> slow(seconds_per_byte.size(), false);
    if (seconds_per_byte.empty())
        return slow;
    std::vector<double> sorted = seconds_per_byte;
    std::sort(sorted.begin(), sorted.end());
    const double reference = sorted[(sorted.size() - 1) / 4];
    const double link_bound = link_bytes_per_second > 0 ? 1.0 / (link_bound_factor * link_bytes_per_second)
                                                        : std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < seconds_per_byte.size(); ++i)
        slow[i] = seconds_per_byte[i] > factor * reference || seconds_per_byte[i] >= link_bound;
    return slow;
}

bool check_residency(MemoryBackend& backend, std::uint32_t value, const std::atomic<bool>* stop_flag,
                     ResidencyCheck& check, ByteRange& at, std::string& error)
{
    check = ResidencyCheck{};
    const std::uint64_t size = backend.size();
    if (!backend.can_time_fills() || size < 4)
        return true;
    const std::uint64_t slice = slice_size(size);
    const std::size_t count = static_cast<std::size_t>(size / 4 * 4 / slice);  // the last slice takes the rest
    std::vector<ByteRange> slices;
    for (std::size_t i = 0; i < count; ++i)
        slices.push_back({i * slice, i + 1 == count ? size / 4 * 4 - i * slice : slice});
    if (!measure_link(backend, check.link_bytes_per_second, at, error))
        return false;
    // Memory that is the host's is timed once, for the record, and not judged.
    check.not_judged = backend.host_memory_reason();
    const int most_retimes = check.not_judged.empty() ? retimes : 0;

    // Every slice is timed; a slow one is timed again, up to `retimes` more
    // times, and keeps its fastest time. A spilled slice is slow every time;
    // a VRAM slice looks slow only when the host held the timing up, and
    // that rarely recurs.
    const double unknown = std::numeric_limits<double>::infinity();
    std::vector<double> per_byte(count, unknown);
    std::vector<double> fastest_fill(count, unknown);
    std::vector<bool> slow(count, true);
    for (int timing = 0; timing <= most_retimes && std::find(slow.begin(), slow.end(), true) != slow.end(); ++timing) {
        if (stopped(stop_flag))
            return false;
        std::vector<std::size_t> timed;
        std::vector<ByteRange> ranges;
        std::vector<std::uint32_t> repeats;
        for (std::size_t i = 0; i < count; ++i) {
            if (!slow[i])
                continue;
            timed.push_back(i);
            ranges.push_back(slices[i]);
            repeats.push_back(repeats_for(check.timed_by_waiting, fastest_fill[i]));
        }
        FillTimes times;
        if (!backend.timed_fills(ranges, repeats, value, times, error)) {
            at = times.at;
            return false;
        }
        check.timed_by_waiting = times.by_waiting;
        check.why_by_waiting = times.why_waiting;
        for (std::size_t k = 0; k < timed.size(); ++k) {
            const std::size_t i = timed[k];
            fastest_fill[i] = std::min(fastest_fill[i], times.seconds[k] / repeats[k]);
            per_byte[i] = fastest_fill[i] / static_cast<double>(slices[i].bytes);
        }
        // Timed by waiting, a fill's time may be the host's more than the
        // device's: only the comparison between slices is trusted then.
        slow = check.timed_by_waiting ? find_slow_slices(per_byte, 0, slow_by_waiting_factor)
                                      : find_slow_slices(per_byte, check.link_bytes_per_second, slow_slice_factor);
    }

    check.ran = true;
    check.slice_bytes = slice;
    check.slices = count;
    if (check.not_judged.empty())
        name_slow_slices(slow, slices, check);
    return true;
}

std::string residency_detail(const ResidencyCheck& check)
{
    std::string timed = "timed device fills of " + std::to_string(check.slices) + " slices of " +
                        format_bytes(check.slice_bytes);
    if (check.timed_by_waiting)
        timed += " by waiting for them (" +
                 (check.why_by_waiting.empty() ? std::string("the device timed none") : check.why_by_waiting) +
                 ": a weaker check)";
    if (!check.not_judged.empty())
        return timed + ": " + residency_not_judged_text(check);
    if (check.not_vram_bytes == 0)
        return timed + ": every slice was served at the speed of VRAM";
    return timed + ": " + format_bytes(check.not_vram_bytes) + " served far slower than VRAM - not VRAM";
}

std::string residency_not_judged_text(const ResidencyCheck& check)
{
    return "not judged - " + check.not_judged + ", so the speed of a fill cannot tell VRAM from system memory";
}

std::uint64_t vram_bytes_verified(const ResidencyCheck& check, std::uint64_t bytes_verified, std::int32_t passes)
{
    const std::uint64_t spilled = check.not_vram_bytes * static_cast<std::uint64_t>(std::max(passes, 0));
    return bytes_verified > spilled ? bytes_verified - spilled : 0;
}

namespace {

// The check as a stage: a failure names it and the range it worked on.
bool checked_stage(SweepContext& run, std::uint32_t value, ResidencyCheck& check, std::string& error)
{
    static const char* const stage = "checking residency";
    run.work_on(stage, 0, run.backend.size());
    ByteRange at;
    const double start = monotonic_seconds();
    const bool checked = check_residency(run.backend, value, run.stop_flag, check, at, error);
    check.checks = 1;
    check.seconds = monotonic_seconds() - start;
    if (!checked) {
        run.work_on(stage, at.offset, at.offset + at.bytes);
        if (!error.empty())
            error = std::string(stage) + ", offsets " + format_hex64(at.offset) + " to " +
                    format_hex64(at.offset + at.bytes) + ": " + error;
    }
    return checked;
}

// `more` named slices join `named`'s, overlaps and neighbours merged.
void add_not_vram(const std::vector<ByteRange>& more, ResidencyCheck& named)
{
    std::vector<ByteRange> all = named.not_vram;
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    named.not_vram.clear();
    named.not_vram_bytes = 0;
    for (const ByteRange& range : all) {
        ByteRange* last = named.not_vram.empty() ? nullptr : &named.not_vram.back();
        if (last != nullptr && range.offset <= last->offset + last->bytes)
            last->bytes = std::max(last->offset + last->bytes, range.offset + range.bytes) - last->offset;
        else
            named.not_vram.push_back(range);
    }
    for (const ByteRange& range : named.not_vram)
        named.not_vram_bytes += range.bytes;
}

}  // namespace

bool run_residency_check(SweepContext& run, std::uint32_t value, ResidencyCheck& check, std::string& error)
{
    if (!checked_stage(run, value, check, error))
        return false;
    if (check.ran)
        run.detail(residency_detail(check));
    return true;
}

bool recheck_due(const ResidencyCheck& check, double seconds_since_first, double share)
{
    return check.ran && check.not_judged.empty() && check.seconds <= share * seconds_since_first;
}

bool recheck_residency(SweepContext& run, std::uint32_t value, std::int32_t sweep, ResidencyCheck& check,
                       std::string& error)
{
    ResidencyCheck again;
    if (!checked_stage(run, value, again, error))
        return false;
    check.checks += 1;
    check.seconds += again.seconds;
    if (!again.ran)
        return true;
    const std::uint64_t before = check.not_vram_bytes;
    add_not_vram(again.not_vram, check);
    std::string line = "residency again at the start of sweep " + std::to_string(sweep) + " (" +
                       format_text("%.2f s", again.seconds) + "): ";
    line += check.not_vram_bytes > before
                ? format_bytes(check.not_vram_bytes - before) + " more served far slower than VRAM - not VRAM"
                : again.not_vram_bytes == 0 ? "every slice at the speed of VRAM"
                                            : "nothing more served far slower than VRAM";
    run.detail(line);
    return true;
}
