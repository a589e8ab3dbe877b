#include "run/self_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "console/clock.h"
#include "console/console_capture.h"
#include "engine/test_support/golden_text.h"

namespace {

std::uint64_t frozen_tick()
{
    return 5000;
}

// Times are frozen, so the report's durations and rates are fixed.
class SelfTest : public ::testing::Test {
protected:
    SelfTest() { set_test_clock(frozen_tick); }
    ~SelfTest() override { set_test_clock(nullptr); }
    ConsoleCapture console{std::string(), true, 80};
};

SweepResult real_engine(MemoryBackend& backend, const SweepPlan& plan)
{
    const std::atomic<bool> stop{false};
    SweepEngine engine(&backend, &stop, {});
    return engine.run_sweep(plan);
}

TEST_F(SelfTest, OutputMatchesGolden)
{
    EXPECT_TRUE(run_self_test());
    EXPECT_EQ(unix_line_ends(console.text()), read_golden("run/testdata/self_test.txt"));
}

TEST_F(SelfTest, RunLogHoldsTheSameLines)
{
    TemporaryRunLog log;
    ConsoleCapture plain;  // not attached: plain lines, as the log gets them
    EXPECT_TRUE(run_self_test());
    EXPECT_EQ(unix_line_ends(log.contents()), unix_line_ends(plain.text()));
}

// An engine that counts every wrong bit under the level it expected instead
// of the level it read. Only the per-bit levels differ from the real engine.
SweepResult levels_from_expected(MemoryBackend& backend, const SweepPlan& plan)
{
    SweepResult result = real_engine(backend, plan);
    for (PassResult& pass : result.passes) {
        for (BitCount& count : pass.bit_counts)
            count.value ^= 1u;
    }
    return result;
}

TEST_F(SelfTest, EngineThatRecordsTheExpectedLevelFailsTheStuckAtOneCheck)
{
    EXPECT_FALSE(run_self_test(levels_from_expected));
    const std::string out = unix_line_ends(console.text());
    EXPECT_NE(out.find("<Red>  [FAIL] stuck-at-1 line is reported                total=8388608 rows=4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<DarkGreen>  [PASS] regional stuck-at-0 fault is located"), std::string::npos);
    EXPECT_NE(out.find("<Red> Self-test: 4 of 5 checks passed\n"), std::string::npos) << out;
}

TEST_F(SelfTest, EveryCheckReportsItsOwnFailureDetail)
{
    const auto broken = [](MemoryBackend&, const SweepPlan&) {
        SweepResult result;
        result.error = "no test patterns configured";
        return result;
    };
    EXPECT_FALSE(run_self_test(broken));
    const std::string out = unix_line_ends(console.text());
    const char* const lines[] = {
        "<Red>  [FAIL] clean memory reports PASS                  setup failed: no test patterns configured\n",
        "<Red>  [FAIL] stuck-at-1 line is reported                total=0 rows=0\n",
        "<Red>  [FAIL] regional stuck-at-0 fault is located       setup failed: no test patterns configured\n",
        "<Red>  [FAIL] address-as-data detects aliasing           setup failed: no test patterns configured\n",
        "<Red>  [FAIL] report path renders a FAIL result          unexpected result\n",
        "<Red> Self-test: 0 of 5 checks passed\n",
    };
    for (const char* line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find("RESULT: ERROR"), std::string::npos) << "check 5 renders whatever it got";
}

}  // namespace
