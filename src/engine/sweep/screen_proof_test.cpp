// Where a device screen's proof plants its words.
#include "engine/sweep/screen_proof.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::uint64_t gib = 1ull << 30;

TEST(ScreenProof, PlantedWordsCoverTheEndsAndTheWrapPoints)
{
    struct Case {
        std::uint64_t size;
        std::vector<std::uint64_t> must_hold;
        std::vector<std::uint64_t> must_not_hold;
    };
    const Case cases[] = {
        {4u << 20, {0, (4u << 20) - 4}, {}},
        {4 * gib, {0, 4 * gib - 4}, {4 * gib}},  // ends exactly at 4 GiB: no word there
        {4 * gib + 4, {0, 4 * gib - 4, 4 * gib}, {}},
        {20 * gib + 6, {0, 4 * gib - 4, 4 * gib, 16 * gib - 4, 16 * gib, 20 * gib}, {}},  // last whole word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<std::uint64_t> sites = proof_offsets(c.size, 7);
        EXPECT_TRUE(std::is_sorted(sites.begin(), sites.end()));
        EXPECT_EQ(std::adjacent_find(sites.begin(), sites.end()), sites.end());
        for (std::uint64_t site : sites) {
            EXPECT_EQ(site % 4, 0u) << site;
            EXPECT_LE(site + 4, c.size) << site;
        }
        for (std::uint64_t site : c.must_hold)
            EXPECT_TRUE(std::binary_search(sites.begin(), sites.end(), site)) << site;
        for (std::uint64_t site : c.must_not_hold)
            EXPECT_FALSE(std::binary_search(sites.begin(), sites.end(), site)) << site;
        // A few places besides the fixed ones, drawn from the seed.
        EXPECT_GT(sites.size(), c.must_hold.size());
        EXPECT_NE(proof_offsets(c.size, 8), sites);
    }
    EXPECT_TRUE(proof_offsets(3, 7).empty());
}

TEST(ScreenProof, ExpectedWordFollowsThePattern)
{
    const TestPattern address{"address-as-data", AddressAsData, 0, 0};
    const TestPattern ones{"all ones", Constant, 0xFFFFFFFFu, 0};
    EXPECT_EQ(expected_word(address, 0x40), 0x10u);
    EXPECT_EQ(expected_word(address, 16 * gib + 8), 2u);  // word indices wrap at 16 GiB
    EXPECT_EQ(expected_word(ones, 16 * gib + 8), 0xFFFFFFFFu);
}

}  // namespace
