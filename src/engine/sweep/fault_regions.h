// Where the wrong words are, exactly: wrong words closer to each other than
// `region_gap_bytes` form one region, which keeps the offsets of its first
// and last wrong word, its count of wrong words, its wrong data bits and the
// patterns that found it. The scan adds one span per tile that held wrong
// words, so a clean tile costs nothing and a tile of garbage one span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Wrong words less than this far apart (from one's offset to the next
// one's) are one region: 64 KiB, a tile of the scan.
const std::uint64_t region_gap_bytes = 64 * 1024;
// Regions a list keeps: the first by offset.
const std::size_t max_regions = 64;

struct FaultRegion {
    std::uint64_t first = 0;  // byte offset of the first wrong word within the buffer
    std::uint64_t last = 0;   // byte offset of the last wrong word
    std::uint64_t words = 0;  // wrong words in between, counted once per pass that found them
    std::uint32_t bits = 0;   // data bits found wrong there
    std::vector<std::string> patterns;  // the patterns that found it, first found first
};

struct RegionList {
    std::vector<FaultRegion> kept;  // ascending offsets, at most max_regions
    // Regions found past the kept ones: exact for regions found in address
    // order, as a pass finds them; over several passes, which may find the
    // same regions there, at least the most any pass found.
    std::uint64_t more = 0;
    std::uint64_t more_last = 0;  // last wrong word of the latest region counted in `more`

    bool empty() const { return kept.empty(); }
};

// Adds a region, joining it with those within the gap of it.
void add_region(RegionList& list, const FaultRegion& region);
// Adds the regions of `later`, found after those of `list`.
void add_regions(RegionList& list, const RegionList& later);
// Adds a pass's regions to the run's, as found by `pattern`.
void add_pass_regions(RegionList& run, const RegionList& pass, const std::string& pattern);
