#include "report/page_words.h"

#include <gtest/gtest.h>

#include "report/chart_axis.h"

namespace {

TEST(PageWords, ArrowsDegreesAndDashesOnlyWhereTheConsoleMeantThem)
{
    const struct {
        const char* console;
        const char* page;
    } cases[] = {
        {"40 C -> 63 C  (+23 C)", "40 \u00b0C \u2192 63 \u00b0C  (+23 \u00b0C)"},
        {"0 / 0 (driver session)  ->  0 / 2", "0 / 0 (driver session) \u2192 0 / 2"},
        {"RESULT: PASS  --  no VRAM corruption detected", "RESULT: PASS \u2014 no VRAM corruption detected"},
        {"Quick - 4 core patterns, 1 pass", "Quick \u2013 4 core patterns, 1 pass"},
        {"12 CUDA cores, 5 C)", "12 CUDA cores, 5 \u00b0C)"},
        {"GPU-1234-5678 at 0x10-0x20", "GPU-1234-5678 at 0x10-0x20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_words(c.console), c.page) << c.console;
}

TEST(PageWords, LocalTimeWithItsOffset)
{
    const struct {
        const char* utc;
        int offset;
        const char* local;
    } cases[] = {
        {"2026-02-03T08:07:05Z", 60, "2026-02-03 09:07 (UTC+01:00)"},
        {"2026-02-03T02:30:00Z", -300, "2026-02-02 21:30 (UTC-05:00)"},
        {"2026-12-31T22:00:00Z", 330, "2027-01-01 03:30 (UTC+05:30)"},
        {"2024-02-28T23:00:00Z", 120, "2024-02-29 01:00 (UTC+02:00)"},
        {"not a time", 60, "not a time"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_time_text(c.utc, c.offset), c.local) << c.utc;
    EXPECT_EQ(local_utc_offset_minutes() % 15, 0);
}

TEST(ChartAxis, StartsAtZeroAndEndsOnARoundTick)
{
    const struct {
        double largest;
        double top;
        double step;
    } cases[] = {
        {350, 400, 100}, {72, 80, 20}, {45, 60, 20}, {16384, 20000, 5000}, {1, 1, 0.5}, {0, 1, 1}, {9751, 10000, 5000},
    };
    for (const auto& c : cases) {
        const ValueAxis axis = zero_based_axis(c.largest);
        EXPECT_EQ(axis.top, c.top) << c.largest;
        EXPECT_EQ(axis.step, c.step) << c.largest;
        EXPECT_EQ(axis_ticks(axis).front(), 0.0);
        EXPECT_LE(axis_ticks(axis).size(), 5u);
    }
    EXPECT_EQ(tick_text(2.5), "2.5");
    EXPECT_EQ(tick_text(250), "250");
}

}  // namespace
