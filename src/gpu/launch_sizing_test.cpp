// Launch sizes: grown from small by measured time towards about 100 ms,
// shrunk at once after a slow launch, and bounded on a watchdog's card.
#include "gpu/launch_sizing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const std::uint64_t mib_words = 1ull << 18;

TEST(LaunchSizing, CeilingFollowsTheWatchdogAndTheMultiprocessors)
{
    struct Case {
        LaunchCard card;
        std::uint64_t ceiling;
    };
    const std::vector<Case> cases = {
        {{80, false}, 1024 * mib_words},  // 1 GiB: no watchdog
        {{0, false}, 1024 * mib_words},
        {{3, true}, 192 * mib_words},     // 64 MiB a multiprocessor
        {{0, true}, 64 * mib_words},      // a card that does not say: one
        {{80, true}, 1024 * mib_words},
    };
    for (const Case& c : cases) {
        LaunchSizer sizer(c.card);
        EXPECT_EQ(sizer.ceiling(), c.ceiling) << c.card.sm_count << (c.card.watchdog ? " watched" : "");
        // However quick the launches, they never pass the ceiling.
        for (int i = 0; i < 20; ++i) sizer.measured(sizer.next_words(), 1e-6);
        EXPECT_EQ(sizer.next_words(), c.ceiling);
    }
}

TEST(LaunchSizing, GrowsFourfoldFromSmallTowardsTheTargetTime)
{
    LaunchSizer sizer(LaunchCard{3, true});
    EXPECT_EQ(sizer.next_words(), mib_words);
    // A card that verifies 64 MiB in 50 ms.
    const double seconds_per_word = 0.05 / (64 * mib_words);
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 6; ++i) {
        const std::uint64_t words = sizer.next_words();
        sizes.push_back(words / mib_words);
        sizer.measured(words, seconds_per_word * static_cast<double>(words));
    }
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 4, 16, 64, 128, 128}));
}

TEST(LaunchSizing, SlowLaunchShrinksAndSmallOnesDoNot)
{
    LaunchSizer sizer(LaunchCard{3, false});
    for (int i = 0; i < 3; ++i) sizer.measured(sizer.next_words(), 0.001);
    EXPECT_EQ(sizer.next_words(), 64 * mib_words);
    // A single word's launch says only what a launch costs.
    sizer.measured(1, 0.05);
    EXPECT_EQ(sizer.next_words(), 64 * mib_words);
    // 64 MiB took 400 ms: a quarter of it fits 100 ms.
    sizer.measured(64 * mib_words, 0.4);
    EXPECT_EQ(sizer.next_words(), 16 * mib_words);
    // Never below 256 KiB.
    sizer.measured(16 * mib_words, 100.0);
    EXPECT_EQ(sizer.next_words(), mib_words / 4);
}

TEST(LaunchSizing, BlocksGiveEachLaneManyWordsUpToEightBlocksASm)
{
    const LaunchSizer three(LaunchCard{3, true});
    EXPECT_EQ(three.blocks_for(1), 1u);
    EXPECT_EQ(three.blocks_for(256 * 256 * 5 + 1), 6u);
    EXPECT_EQ(three.blocks_for(1024 * mib_words), 24u);
    EXPECT_EQ(LaunchSizer(LaunchCard{0, false}).blocks_for(1024 * mib_words), 128u);
}

}  // namespace
