// Work that stays on the device: fills, the replication copy, and fills
// timed by the device's own clock.
#include <algorithm>

#include "console/clock.h"
#include "gpu/vulkan/vulkan_backend.h"
#include "gpu/vulkan/vulkan_pieces.h"

void VulkanMemoryBackend::record_fill(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes,
                                      std::uint32_t value) const
{
    for (const PieceSpan& span : spans_of(piece_sizes_, offset, bytes))
        device_.api().vkCmdFillBuffer(commands, pieces_[span.piece].buffer, span.offset, span.bytes, value);
}

bool VulkanMemoryBackend::run_fills(std::uint64_t offset, std::uint64_t bytes, std::uint32_t value,
                                    std::string& error)
{
    for (std::uint64_t done = 0; done < bytes;) {
        const std::uint64_t step = std::min(bytes - done, submission_bytes);
        if (!device_.run([&](VkCommandBuffer commands) { record_fill(commands, offset + done, step, value); }, error))
            return false;
        done += step;
    }
    return true;
}

bool VulkanMemoryBackend::fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value,
                               std::string& error)
{
    if (pieces_.empty()) {
        error = "no allocation";
        return false;
    }
    if (word_count > allocated_bytes_ / 4 || !range_fits(offset, word_count * 4) || offset % 4 != 0) {
        error = "fill range outside the allocation";
        return false;
    }
    return run_fills(offset, word_count * 4, value, error);
}

bool VulkanMemoryBackend::replicate(std::string& error)
{
    if (pieces_.empty()) {
        error = "no allocation";
        return false;
    }
    std::uint64_t half = 0;
    if (!replication_half(allocated_bytes_, half, error)) return false;
    // A copy reads and writes, so a submission moves half as many bytes.
    const std::uint64_t step = submission_bytes / 2;
    for (std::uint64_t done = 0; done < half; done += step) {
        const std::vector<PieceCopy> copies = copies_of(piece_sizes_, half + done, done, std::min(step, half - done));
        const bool copied = device_.run(
            [&](VkCommandBuffer commands) {
                for (const PieceCopy& copy : copies) {
                    const VkBufferCopy region{copy.source_offset, copy.destination_offset, copy.bytes};
                    device_.api().vkCmdCopyBuffer(commands, pieces_[copy.source_piece].buffer,
                                                  pieces_[copy.destination_piece].buffer, 1, &region);
                }
            },
            error);
        if (!copied) return false;
    }
    return true;
}

bool VulkanMemoryBackend::can_time_fills() const
{
    return !pieces_.empty();
}

bool VulkanMemoryBackend::timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                      std::uint32_t value, FillTimes& times, std::string& error)
{
    times = FillTimes{};
    times.seconds.assign(ranges.size(), 0.0);
    if (pieces_.empty()) {
        error = "no allocation";
        return false;
    }
    for (const ByteRange& range : ranges) {
        if (!range_fits(range.offset, range.bytes) || range.offset % 4 != 0) {
            error = "fill range outside the allocation";
            return false;
        }
    }
    times.by_waiting = device_.timestamp_bits() == 0 || device_.limits().timestampPeriod <= 0;
    if (times.by_waiting) times.why_waiting = "the device has no timestamps";
    if (times.by_waiting) return fills_timed_by_waiting(ranges, repeats, value, times, error);
    return fills_timed_by_queries(ranges, repeats, value, times, error);
}

// Each range's fills are run and waited for; the time includes the
// submissions and whatever delay the host had in noticing the end.
bool VulkanMemoryBackend::fills_timed_by_waiting(const std::vector<ByteRange>& ranges,
                                                 const std::vector<std::uint32_t>& repeats, std::uint32_t value,
                                                 FillTimes& times, std::string& error)
{
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        times.at = ranges[i];
        const double begun = monotonic_seconds();
        for (std::uint32_t r = 0; r < repeats[i]; ++r)
            if (!run_fills(ranges[i].offset, ranges[i].bytes / 4 * 4, value, error)) return false;
        times.seconds[i] = monotonic_seconds() - begun;
    }
    return true;
}

bool VulkanMemoryBackend::timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                                     std::string& error)
{
    return read_timed_by_host(*this, offset, out, bytes, seconds, error);
}
