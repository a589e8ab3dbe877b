// Wrong words grouped into regions: the gap that joins neighbours, the bound
// on the regions kept, and the joining of regions found by several patterns.
#include "engine/sweep/fault_regions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

FaultRegion span(std::uint64_t first, std::uint64_t last, std::uint32_t bits = 1)
{
    FaultRegion region;
    region.first = first;
    region.last = last;
    region.words = (last - first) / 4 + 1;
    region.bits = bits;
    return region;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> extents(const RegionList& list)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const FaultRegion& region : list.kept)
        out.push_back({region.first, region.last});
    return out;
}

TEST(FaultRegions, NeighboursCloserThanTheGapAreOneRegion)
{
    const std::uint64_t gap = region_gap_bytes;
    struct Case {
        const char* name;
        std::vector<FaultRegion> spans;  // in the order found
        std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    };
    const std::vector<Case> cases = {
        {"just within the gap", {span(0, 60), span(60 + gap - 4, 60 + gap)}, {{0, 60 + gap}}},
        {"a gap apart", {span(0, 60), span(60 + gap, 60 + gap)}, {{0, 60}, {60 + gap, 60 + gap}}},
        {"overlapping", {span(100, 400), span(200, 300)}, {{100, 400}}},
        {"found out of order", {span(5 * gap, 5 * gap), span(0, 0), span(2 * gap, 2 * gap)},
         {{0, 0}, {2 * gap, 2 * gap}, {5 * gap, 5 * gap}}},
        {"a late span bridges two regions", {span(0, 0), span(gap + 8, gap + 8), span(gap / 2, gap / 2)},
         {{0, gap + 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionList list;
        std::uint64_t words = 0;
        for (const FaultRegion& s : c.spans) {
            add_region(list, s);
            words += s.words;
        }
        EXPECT_EQ(extents(list), c.regions);
        std::uint64_t kept_words = 0;
        for (const FaultRegion& region : list.kept)
            kept_words += region.words;
        EXPECT_EQ(kept_words, words);
        EXPECT_EQ(list.more, 0u);
    }
}

// A region is the union of its spans' bits.
TEST(FaultRegions, RegionHoldsTheBitsOfItsSpans)
{
    RegionList list;
    add_region(list, span(0, 0, 1u << 20));
    add_region(list, span(4, 4, 1u << 5));
    ASSERT_EQ(list.kept.size(), 1u);
    EXPECT_EQ(list.kept[0].bits, (1u << 20) | (1u << 5));
    EXPECT_EQ(list.kept[0].words, 2u);
}

// The first 64 by offset are kept, and the rest counted once each, however
// many spans (tiles) each is found in.
TEST(FaultRegions, KeepsTheFirst64AndCountsTheRest)
{
    const std::uint64_t apart = 4 * region_gap_bytes;
    RegionList list;
    for (std::uint64_t r = 0; r < 70; ++r)
        for (std::uint64_t tile = 0; tile < 3; ++tile)
            add_region(list, span(r * apart + tile * 1024, r * apart + tile * 1024 + 60));
    ASSERT_EQ(list.kept.size(), max_regions);
    EXPECT_EQ(list.kept.back().first, 63 * apart);
    EXPECT_EQ(list.more, 6u);

    // A region found later before the kept ones pushes the last one out.
    add_region(list, span(apart / 2, apart / 2));
    EXPECT_EQ(list.kept.size(), max_regions);
    EXPECT_EQ(list.kept.back().first, 62 * apart);
    EXPECT_EQ(list.more, 7u);
}

// Slices of a pass merged in address order give what one list in address
// order gives, the bound included.
TEST(FaultRegions, SlicesMergeAsOneList)
{
    const std::uint64_t apart = 2 * region_gap_bytes;
    RegionList whole, first, second;
    for (std::uint64_t r = 0; r < 100; ++r) {
        add_region(whole, span(r * apart, r * apart + 8));
        add_region(r < 30 ? first : second, span(r * apart, r * apart + 8));
    }
    add_regions(first, second);
    EXPECT_EQ(extents(first), extents(whole));
    EXPECT_EQ(first.more, whole.more);
    EXPECT_EQ(whole.more, 36u);
}

// The run's regions join what several passes found at the same place, and
// name each pattern once.
TEST(FaultRegions, PassesFindingOneRegionJoinIt)
{
    RegionList zeros, ones, checkerboard;
    add_region(zeros, span(1 << 20, (1 << 20) + 4092, 1u << 20));
    add_region(ones, span(300 << 20, (300 << 20) + 4092, 1u << 5));
    add_region(checkerboard, span(1 << 20, (1 << 20) + 4092, 1u << 20));
    add_region(checkerboard, span(300 << 20, (300 << 20) + 2044, 1u << 5));

    RegionList run;
    add_pass_regions(run, zeros, "zeros");
    add_pass_regions(run, ones, "ones");
    add_pass_regions(run, checkerboard, "checkerboard");
    add_pass_regions(run, zeros, "zeros");
    ASSERT_EQ(run.kept.size(), 2u);
    EXPECT_EQ(run.kept[0].first, 1u << 20);
    EXPECT_EQ(run.kept[0].last, (1u << 20) + 4092);
    EXPECT_EQ(run.kept[0].words, 3 * 1024u);
    EXPECT_EQ(run.kept[0].patterns, (std::vector<std::string>{"zeros", "checkerboard"}));
    EXPECT_EQ(run.kept[1].last, (300u << 20) + 4092);
    EXPECT_EQ(run.kept[1].bits, 1u << 5);
    EXPECT_EQ(run.kept[1].patterns, (std::vector<std::string>{"ones", "checkerboard"}));
}

}  // namespace
