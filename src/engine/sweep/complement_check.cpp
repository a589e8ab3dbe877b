#include "engine/sweep/complement_check.h"

#include <algorithm>
#include <vector>

#include "engine/sweep/mismatch_tally.h"

namespace {

const std::size_t check_tile_words = 16384;  // a tile of the scan, whose wrong words are one region

}  // namespace

bool check_complement(SweepContext& run, PassResult& pass, const TestPattern& pattern,
                      const std::vector<ChunkSpan>& chunks, std::uint32_t* words, std::string& error)
{
    const bool address = pattern.kind == AddressAsData;
    const std::uint32_t complement = ~pattern.value;
    PassResult found;  // the tally's statistics of the check
    std::vector<std::uint32_t> expected(check_tile_words, complement);

    std::uint32_t both_levels = 0;
    for (const ChunkSpan& span : chunks) {
        if (run.stop_seen())
            break;  // the run ends anyway; its bits are classed on less evidence
        const std::uint64_t offset = span.offset;
        const std::size_t count = static_cast<std::size_t>(span.length / 4);
        if (count == 0)
            continue;
        bool written = false;
        run.work_on("checking with the complement", offset, offset + 4 * static_cast<std::uint64_t>(count));
        if (address) {
            const std::uint32_t first = static_cast<std::uint32_t>(offset / 4);
            for (std::size_t j = 0; j < count; ++j)
                words[j] = ~(first + static_cast<std::uint32_t>(j));
            written = run.backend.write(offset, words, 4 * static_cast<std::uint64_t>(count), error);
        } else {
            written = run.backend.fill(offset, count, complement, error);
        }
        if (!written || !run.backend.read(offset, words, 4 * static_cast<std::uint64_t>(count), error)) {
            if (error.empty())
                error = "the complement check of the failing chunks failed";
            return false;
        }

        MismatchTally tally(found);
        for (std::size_t t = 0; t < count; t += check_tile_words) {
            const std::size_t n = std::min(check_tile_words, count - t);
            const std::uint64_t at = offset + 4 * static_cast<std::uint64_t>(t);
            if (address) {
                for (std::size_t j = 0; j < n; ++j)
                    expected[j] = ~static_cast<std::uint32_t>(at / 4 + j);
            }
            tally.add_tile(at, words + t, expected.data(), n, !address);
        }
        tally.merge_into(found);
        pass.complement.bytes_verified += 4 * static_cast<std::uint64_t>(count);
        both_levels |= span.new_bits;
    }
    pass.complement.mismatches = found.mismatches;
    pass.complement.bit_counts = found.bit_counts;
    pass.complement.regions = found.regions;
    // A bit the check found wrong was written by the pass at the other level
    // at that word, and read right then.
    for (const BitCount& bit : found.bit_counts)
        both_levels |= 1u << (bit.bit & 31u);
    pass.complement.both_levels = both_levels;
    return true;
}
