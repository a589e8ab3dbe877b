// The faulty regions as the report and the page name them: one region by
// its bytes, a few by theirs, and many by the first few and how many more.
#include "report/region_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

RegionList regions_at(std::uint64_t count)
{
    RegionList list;
    for (std::uint64_t r = 0; r < count; ++r) {
        FaultRegion region;
        region.first = r << 20;
        region.last = (r << 20) + 4092;
        region.words = 1024;
        region.bits = 1u << 20;
        region.patterns = {"all zeros (0x00000000)"};
        add_region(list, region);
    }
    return list;
}

TEST(RegionLines, PageNamesTheBytesOfTheFirstRegions)
{
    const struct {
        std::uint64_t regions;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "at bytes 0x0-0xFFF of the test buffer (4.00 KiB at 0 B)"},
        {2, "in 2 regions of the test buffer: bytes 0x0-0xFFF and 0x100000-0x100FFF"},
        {4, "in 4 regions of the test buffer: bytes 0x0-0xFFF, 0x100000-0x100FFF, 0x200000-0x200FFF, and 1 more "
            "region"},
        {70, "in 70 regions of the test buffer: bytes 0x0-0xFFF, 0x100000-0x100FFF, 0x200000-0x200FFF, and 67 more "
             "regions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(region_bytes_text(regions_at(c.regions)), c.text) << c.regions;
}

TEST(RegionLines, ReportTellsTheFirstEightAndHowManyMore)
{
    BitVerdict stuck;
    stuck.bit = 20;
    stuck.read_as_1 = true;
    stuck.count_1 = 1024;
    stuck.stuck = true;
    EXPECT_TRUE(faulty_region_lines(regions_at(0), {stuck}).empty());
    const std::vector<std::string> lines = faulty_region_lines(regions_at(70), {stuck});
    ASSERT_EQ(lines.size(), 1 + 2 * 8 + 1u);
    EXPECT_EQ(lines[1], "    0x0-0xFFF  (4.00 KiB at 0 B)  1024 wrong words");
    EXPECT_EQ(lines[2], "      bit 20 stuck at 1; found by all zeros (0x00000000)");
    EXPECT_EQ(lines.back(), "    and 62 more regions (the JSON report lists the first 64)");
}

// Dead memory: every bit unstable, told as one range.
TEST(RegionLines, BitsAreToldByClassWithRunsAsRanges)
{
    std::vector<BitVerdict> verdicts;
    for (int b = 0; b < 32; ++b) {
        BitVerdict bit;
        bit.bit = b;
        bit.read_as_1 = bit.read_as_0 = true;
        bit.stuck = b == 7;
        verdicts.push_back(bit);
    }
    verdicts[7].read_as_0 = false;
    EXPECT_EQ(region_bits_text(0xFFFFFFFFu, verdicts), "bit 7 stuck at 1, bits 0-6, 8-31 unstable");
    EXPECT_EQ(region_bits_text((1u << 3) | (1u << 4), verdicts), "bits 3, 4 unstable");
}

}  // namespace
