#include "engine/sweep/fault_regions.h"

#include <algorithm>

namespace {

// Whether `b`, which starts at or after `a` starts, lies within the gap of it.
bool joins(const FaultRegion& a, const FaultRegion& b)
{
    return b.first <= a.last || b.first - a.last < region_gap_bytes;
}

void absorb(FaultRegion& into, const FaultRegion& other)
{
    into.first = std::min(into.first, other.first);
    into.last = std::max(into.last, other.last);
    into.words += other.words;
    into.bits |= other.bits;
    for (const std::string& pattern : other.patterns)
        if (std::find(into.patterns.begin(), into.patterns.end(), pattern) == into.patterns.end())
            into.patterns.push_back(pattern);
}

// Counts a region past the kept ones, once however many spans it is found in.
void count_more(RegionList& list, const FaultRegion& region)
{
    if (list.more == 0 || region.first >= list.more_last + region_gap_bytes)
        ++list.more;
    list.more_last = std::max(list.more_last, region.last);
}

}  // namespace

void add_region(RegionList& list, const FaultRegion& region)
{
    std::vector<FaultRegion>& kept = list.kept;
    // Most spans extend the last region or follow it: found in address order.
    if (!kept.empty() && region.first >= kept.back().first && joins(kept.back(), region)) {
        absorb(kept.back(), region);
        return;
    }
    if (kept.size() == max_regions && region.first > kept.back().last) {
        count_more(list, region);
        return;
    }
    auto at = std::upper_bound(kept.begin(), kept.end(), region.first,
                               [](std::uint64_t first, const FaultRegion& r) { return first < r.first; });
    if (at != kept.begin() && joins(*(at - 1), region)) {
        --at;
        absorb(*at, region);
    } else {
        at = kept.insert(at, region);
    }
    // It may now reach the regions after it.
    while (at + 1 != kept.end() && joins(*at, *(at + 1))) {
        absorb(*at, *(at + 1));
        kept.erase(at + 1);
    }
    // The last kept region, pushed out, is one more past the kept ones: none
    // counted before lies within the gap of it, or it would have joined them.
    if (kept.size() > max_regions) {
        if (list.more++ == 0)
            list.more_last = kept.back().last;
        kept.pop_back();
    }
}

void add_regions(RegionList& list, const RegionList& later)
{
    for (const FaultRegion& region : later.kept)
        add_region(list, region);
    if (later.more > 0) {
        list.more += later.more;
        list.more_last = std::max(list.more_last, later.more_last);
    }
}

void add_pass_regions(RegionList& run, const RegionList& pass, const std::string& pattern)
{
    for (FaultRegion region : pass.kept) {
        region.patterns = {pattern};
        add_region(run, region);
    }
    // The passes' regions past their kept ones may be the same regions.
    run.more = std::max(run.more, pass.more);
}
