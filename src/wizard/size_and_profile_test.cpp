/*
 * Checks the size and time arithmetic against fixed numbers, and the two menus through a console
 * that is fed typed answers and keeps the printed text. The expected byte counts are written out
 * as literals, so a change in rounding order shows up as a failure. The menu tests look at the
 * returned choice as well as the prompt, because the default shown there has to be the one that
 * Enter selects.
 */
#include "wizard/size_and_profile.h"

#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "console/format.h"
#include "wizard/wizard_session.h"

namespace {

constexpr std::uint64_t gib = 1024ULL * 1024 * 1024;
constexpr std::uint64_t mib = 1024ULL * 1024;

// The 80 % row works out as 25769803776 x 80 / 100 = 20615843020, less a remainder of 3276 bytes.
TEST(ComputeTestedBytes, TakesTheShareDownToWholePages)
{
    struct Case {
        std::uint64_t free_vram;
        int percent;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {24 * gib, 80, 20615839744ULL},
        {24 * gib, 90, 23192821760ULL},
        {24 * gib, 95, 24481312768ULL},
        {150 * mib, 80, 125829120ULL},      // below the test minimum: the caller refuses it
        {4096 * 3 + 100, 90, 8192},         // product first, then division, then the page
        {0, 90, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_tested_bytes(c.free_vram, c.percent, false), c.expected) << c.free_vram << " at " << c.percent;
    }
}

TEST(ComputeTestedBytes, DemoModeCapsAt256MiB)
{
    EXPECT_EQ(compute_tested_bytes(8 * gib, 90, true), 268435456ULL);
    EXPECT_TRUE(demo_cap_reached(268435456ULL, true));
    // 90 % of 200 MiB is 180 MiB, already a whole number of pages.
    EXPECT_EQ(compute_tested_bytes(200 * mib, 90, true), 188743680ULL);  // below the cap: untouched
    EXPECT_FALSE(demo_cap_reached(188743680ULL, true));
    EXPECT_FALSE(demo_cap_reached(268435456ULL, false));
}

TEST(EstimateSeconds, FollowsTheProfileTable)
{
    const std::uint64_t bytes = 23192821760ULL;
    // One pattern over this buffer takes 2.16 s, so four patterns in a single sweep give 8.64 s.
    EXPECT_NEAR(estimate_seconds(bytes, 0, 10), 8.64, 0.01);
    // Three sweeps of four patterns with the replication factor: 8.64 x 3 x 1.2 = 31.10 s.
    EXPECT_NEAR(estimate_seconds(bytes, 1, 10), 31.10, 0.01);
    EXPECT_NEAR(estimate_seconds(bytes, 2, 10), 191.81, 0.01);
    // Heat soak: exactly the chosen minutes, whatever the size.
    EXPECT_DOUBLE_EQ(estimate_seconds(bytes, 3, 10), 600.0);
    // A size of one byte shows that the buffer plays no part: 720 x 60 = 43200 s.
    EXPECT_DOUBLE_EQ(estimate_seconds(1, 3, 720), 43200.0);
}

TEST(DemoFreeVram, Is92PercentDownToAPage)
{
    EXPECT_EQ(demo_free_vram(8 * gib), 7902736384ULL);
    // 92 % of 4095 is 3767, less than one page, so nothing is left.
    EXPECT_EQ(demo_free_vram(4095), 0u);
}

TEST(ChooseTestSize, ListsTheThreeSharesAndKeepsTheCurrentChoice)
{
    // A bare Enter has to return the current 95 %, the third row, which the prompt also names as
    // its default.
    ConsoleCapture console("\n");
    EXPECT_EQ(choose_test_size(24 * gib, 95), 95);
    const std::string text = console.text();
    EXPECT_NE(text.find("  How much of the free VRAM should be tested?\n"), std::string::npos);
    EXPECT_NE(text.find("   1)  80% of free  -  " + format_bytes(20615839744ULL) + "\n"), std::string::npos);
    EXPECT_NE(text.find("   2)  90% of free  -  " + format_bytes(23192821760ULL) + "  (recommended)\n"),
              std::string::npos);
    EXPECT_NE(text.find("   3)  95% of free  -  " + format_bytes(24481312768ULL) + "\n"), std::string::npos);
    EXPECT_NE(text.find("Select [1-3, Enter = 3]"), std::string::npos);
}

TEST(ChooseTestSize, AnUnknownCurrentShareDefaultsTo90)
{
    ConsoleCapture console("\n");
    EXPECT_EQ(choose_test_size(gib, 70), 90);
    ConsoleCapture typed("1\n");
    // With a valid current share, a typed row number still wins over the default.
    EXPECT_EQ(choose_test_size(gib, 90), 80);
}

TEST(ChooseProfile, ShowsEstimatesAndAsksMinutesOnlyForTheHeatSoak)
{
    // The blocks below share these settings and depend on their order: the 45 minutes typed in the
    // second are what the third and fourth expect to find.
    TestSettings settings;
    {
        ConsoleCapture console("\n");
        EXPECT_EQ(choose_profile(23192821760ULL, settings), 1);
        const std::string text = console.text();
        EXPECT_NE(text.find("Heat soak  standard sweep, repeated for a chosen duration"), std::string::npos);
        EXPECT_NE(text.find(" ~10 min\n"), std::string::npos);
        EXPECT_NE(text.find("   1) Quick      4 core patterns, 1 pass"), std::string::npos);
        // The question must not appear for a profile that is not timed.
        EXPECT_EQ(text.find("minutes?"), std::string::npos);
    }
    {
        // 0 and 721 are refused; 45 is kept.
        ConsoleCapture console("4\n0\n721\n45\n");
        EXPECT_EQ(choose_profile(gib, settings), 3);
        EXPECT_EQ(settings.minutes, 45);
        EXPECT_NE(console.text().find("  Run the standard sweep for how many minutes? [1-720, Enter = 10]: "),
                  std::string::npos);
        EXPECT_NE(console.text().find("'721' is not a valid number"), std::string::npos);
    }
    {
        ConsoleCapture console("4\n\n");
        // Set by hand because choose_profile returns the index without storing it.
        settings.profile = 3;
        EXPECT_EQ(choose_profile(gib, settings), 3);
        EXPECT_EQ(settings.minutes, 45);  // Enter keeps the previous value
    }
    {
        ConsoleCapture console("1\n");
        EXPECT_EQ(choose_profile(gib, settings), 0);
        // Choosing a profile without a duration leaves the earlier minutes in place.
        EXPECT_EQ(settings.minutes, 45);
    }
}

}  // namespace
