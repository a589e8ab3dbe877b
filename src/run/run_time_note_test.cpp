#include "run/run_time_note.h"

#include <gtest/gtest.h>

TEST(RunTimeNote, SoakCountsDownItsPlanAndOtherRunsEstimateFromTheShareDone)
{
    const struct {
        double run, soak, share;
        const char* note;
    } cases[] = {
        {125, 600, 0.0, "run 2 m 05 s, 7 m 55 s left"},
        {650, 600, 0.0, "run 10 m 50 s, 0.00 s left"},  // the last pass runs over the plan
        {10, 0, 0.25, "run 10.0 s, about 30.0 s left"},
        {0.5, 0, 0.0, "run 0.50 s"},                      // nothing to estimate from yet
        {40, 0, 1.0, "run 40.0 s, about 0.00 s left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_time_note(c.run, seconds_left(c.run, c.soak, c.share), !(c.soak > 0)), c.note) << c.note;
}
