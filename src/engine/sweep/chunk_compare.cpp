#include "engine/sweep/chunk_compare.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/error_map.h"
#include "engine/sweep/mismatch_tally.h"
#include "engine/sweep/tile_scans.h"

// A tile's wrong words are one region.
static_assert(tile_words * 4 <= region_gap_bytes, "a tile wider than the regions' gap");

namespace {

// Whether a tile of `count` words read at byte `at` holds the pattern.
bool tile_holds(const ChunkStep& step, const std::uint32_t* words, std::uint64_t at, std::size_t count)
{
    return step.constant ? std::memcmp(words, step.constant_tile, count * 4) == 0
                         : holds_word_indices(words, at / 4, count);
}

// Appends the first word of each tile of words [first, end) that differs.
void find_differing_tiles(const ChunkStep& step, std::size_t first, std::size_t end, std::vector<std::size_t>& tiles)
{
    for (std::size_t t = first; t < end; t += tile_words) {
        if (!tile_holds(step, step.read + t, step.offset + 4 * static_cast<std::uint64_t>(t),
                        std::min(tile_words, end - t)))
            tiles.push_back(t);
    }
}

// Index ranges [first, end) that cut `count` items into at most `parts`
// parts of at least `least` items each.
std::vector<std::pair<std::size_t, std::size_t>> cut_into_parts(std::size_t count, std::size_t parts,
                                                                 std::size_t least)
{
    parts = std::max<std::size_t>(1, std::min(parts, count / least));
    std::vector<std::pair<std::size_t, std::size_t>> cut;
    for (std::size_t i = 0; i < parts; ++i)
        cut.push_back({count * i / parts, count * (i + 1) / parts});
    return cut;
}

// The tiles of the step that differ: found on this thread when it read the
// chunk itself, and shared with the worker threads when the chunk arrived
// from a device, in no core's caches.
std::vector<std::size_t> differing_tiles(const ChunkStep& step, WorkerPool* workers, bool read_here)
{
    const std::size_t width = workers != nullptr ? workers->width() : 1;
    std::vector<std::size_t> tiles;
    const std::size_t step_tiles = (step.end - step.first + tile_words - 1) / tile_words;
    const auto scans = cut_into_parts(step_tiles, read_here ? 1 : width, tiles_per_part);
    if (scans.size() == 1) {
        find_differing_tiles(step, step.first, step.end, tiles);
        return tiles;
    }
    std::vector<std::vector<std::size_t>> found(scans.size());
    workers->run(scans.size(), [&](std::size_t i) {
        find_differing_tiles(step, step.first + scans[i].first * tile_words,
                             std::min(step.end, step.first + scans[i].second * tile_words), found[i]);
    });
    for (const auto& part : found)
        tiles.insert(tiles.end(), part.begin(), part.end());
    return tiles;
}

// Counts the wrong words of the differing tiles tiles[from, to). A
// diagnosed pass also counts them into `cells`, the error map of a buffer
// of `mapped_bytes`; 0 maps nothing.
void tally_tiles(MismatchTally& tally, const ChunkStep& step, const std::vector<std::size_t>& tiles, std::size_t from,
                 std::size_t to, ErrorMap& cells, std::uint64_t mapped_bytes)
{
    std::vector<std::uint32_t> indices;  // the address pattern's expected words of a tile
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t count = std::min(tile_words, step.end - tiles[i]);
        const std::uint32_t* words = step.read + tiles[i];
        const std::uint64_t at = step.offset + 4 * static_cast<std::uint64_t>(tiles[i]);
        const std::uint32_t* expected = step.constant_tile;
        if (!step.constant) {
            indices.resize(tile_words);
            fill_word_indices(indices.data(), at / 4, count);
            expected = indices.data();
        }
        const std::size_t wrong = tally.add_tile(at, words, expected, count, step.constant);
        if (mapped_bytes != 0)
            map_known_errors(cells, mapped_bytes, at, words, expected, count, wrong);
    }
}

}  // namespace

// The differing tiles are counted, shared with the workers when there are
// many, and the parts' statistics merged in address order. A part that may
// have missed a mask while the pass still had room for masks is counted
// again on its own, after which the pass's list is full.
void compare_step(PassResult& pass, const ChunkStep& step, WorkerPool* workers, bool read_here,
                  std::uint64_t mapped_bytes)
{
    const std::size_t width = workers != nullptr ? workers->width() : 1;
    const std::vector<std::size_t> tiles = differing_tiles(step, workers, read_here);
    std::size_t done = 0;
    while (done < tiles.size()) {
        auto parts = cut_into_parts(tiles.size() - done, width, tiles_per_part);
        for (auto& part : parts)
            part = {done + part.first, done + part.second};
        std::vector<MismatchTally> tallies(parts.size(), MismatchTally(pass));
        std::vector<ErrorMap> maps(parts.size(), ErrorMap{});
        auto count = [&](std::size_t i) {
            tally_tiles(tallies[i], step, tiles, parts[i].first, parts[i].second, maps[i], mapped_bytes);
        };
        if (parts.size() > 1)
            workers->run(parts.size(), count);
        else
            count(0);

        std::size_t merged = 0;
        while (merged < parts.size() && (merged == 0 || tallies[merged].exact_after_others())) {
            add_error_map(pass.error_map, maps[merged]);
            tallies[merged++].merge_into(pass);
        }
        if (merged == parts.size())
            return;
        MismatchTally again(pass);
        ErrorMap again_cells{};
        tally_tiles(again, step, tiles, parts[merged].first, parts[merged].second, again_cells, mapped_bytes);
        add_error_map(pass.error_map, again_cells);
        again.merge_into(pass);
        done = parts[merged].second;
    }
}
