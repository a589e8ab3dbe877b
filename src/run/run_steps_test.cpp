#include "run/run_steps.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console_capture.h"
#include "console/format.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/sweep_engine.h"
#include "run/card_outcome.h"

namespace {

// Refuses every allocation above `limit`; records what was asked.
class RefusingBackend : public MemoryBackend {
public:
    explicit RefusingBackend(std::uint64_t limit) : limit(limit) {}
    std::string name() const override { return "refusing"; }
    bool allocate(std::uint64_t bytes, std::string& error) override
    {
        asked.push_back(bytes);
        if (bytes > limit) {
            error = "out of memory";
            return false;
        }
        held = bytes;
        return true;
    }
    std::uint64_t size() const override { return held; }
    void release() override { held = 0; }
    bool fill(std::uint64_t, std::uint64_t, std::uint32_t, std::string&) override { return true; }
    bool write(std::uint64_t, const void*, std::uint64_t, std::string&) override { return true; }
    bool read(std::uint64_t, void*, std::uint64_t, std::string&) override { return true; }
    bool replicate(std::string&) override { return true; }

    std::uint64_t limit;
    std::uint64_t held = 0;
    std::vector<std::uint64_t> asked;
};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(NextAttemptSize, StepsDownBy15PercentToTheFloor)
{
    std::vector<std::uint64_t> sizes{23192821760ULL};
    while (std::uint64_t next = next_attempt_size(sizes.back())) sizes.push_back(next);
    ASSERT_EQ(sizes.size(), 33u);
    EXPECT_EQ(sizes[1], 19713896448ULL);
    EXPECT_EQ(sizes[2], 16756809728ULL);
    EXPECT_EQ(sizes[3], 14243287040ULL);
    EXPECT_EQ(sizes[31], 150421504ULL);
    EXPECT_EQ(sizes.back(), minimum_test_bytes);
    for (std::uint64_t size : sizes) EXPECT_EQ(size % 4096, 0u);
}

TEST(NextAttemptSize, NoRetryBelowTheFloor)
{
    EXPECT_EQ(next_attempt_size(157286400ULL), minimum_test_bytes);  // 85 % is under 128 MiB: the floor last
    EXPECT_EQ(next_attempt_size(minimum_test_bytes), 0u);
    EXPECT_EQ(next_attempt_size(0), 0u);
}

// A budget's refusal tells what would fit beside the backend's own
// reservation: 144 MiB refused where 128 MiB fits is tested at 128 MiB,
// which 85 % (122 MiB) would have missed.
TEST(NextAttemptSize, WhatTheBackendSaysFitsIsAskedForNext)
{
    const std::uint64_t mib = 1ull << 20;
    EXPECT_EQ(next_attempt_size(144 * mib, 128 * mib + 100), 128 * mib);
    EXPECT_EQ(next_attempt_size(144 * mib, 100 * mib), 0u) << "below the floor";
    EXPECT_EQ(next_attempt_size(1000 * mib, 2000 * mib), next_attempt_size(1000 * mib)) << "no smaller fit told";
}

TEST(AllocateWithStepDown, RetriesUntilTheDriverAccepts)
{
    ConsoleCapture console;
    RefusingBackend backend(17000000000ULL);
    std::uint64_t bytes = 23192821760ULL;
    ASSERT_TRUE(allocate_with_step_down(backend, bytes, console_sink()));
    EXPECT_EQ(bytes, 16756809728ULL);
    EXPECT_EQ(backend.asked, (std::vector<std::uint64_t>{23192821760ULL, 19713896448ULL, 16756809728ULL}));
    const std::string text = console.text();
    EXPECT_NE(text.find("  Allocation of " + format_bytes(23192821760ULL) + " failed: out of memory\n"
                        "  Retrying with " + format_bytes(19713896448ULL) + " ...\n"),
              std::string::npos);
    EXPECT_EQ(count_of(text, "Retrying"), 2u);
}

TEST(AllocateWithStepDown, EveryRefusalDownToTheFloorFails)
{
    ConsoleCapture console;
    RefusingBackend backend(0);
    std::uint64_t bytes = 23192821760ULL;
    EXPECT_FALSE(allocate_with_step_down(backend, bytes, console_sink()));
    EXPECT_EQ(backend.asked.size(), 33u);
    EXPECT_EQ(count_of(console.text(), "  Allocation of "), 33u);
    EXPECT_EQ(count_of(console.text(), "  Retrying with "), 32u);
}

TEST(ResultLine, StatusDeviceProfileAndFigures)
{
    PassResult failing;
    failing.mismatches = 5;
    PassResult clean;

    SweepResult pass;
    pass.completed = true;
    pass.passes = {clean};
    pass.elapsed_seconds = 31.254;

    SweepResult fail = pass;
    fail.passes = {clean, failing, failing};

    SweepResult aborted;
    aborted.aborted = true;

    SweepResult stopped_failing = aborted;  // wrong words outweigh the stop
    stopped_failing.passes = {failing};

    SweepResult error;
    error.error = "buffer is too small to be meaningful (need at least 4 MiB)";

    struct Case {
        const SweepResult& result;
        std::string device;
        std::string profile;
        std::string expected;
    };
    const Case cases[] = {
        {pass, "0000:01:00.0", "Standard",
         "RESULT|PASS|device=0000:01:00.0|profile=Standard|bytes=23192821760|errors=0|seconds=31.25"},
        {fail, "0000:01:00.0", "Quick",
         "RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=23192821760|errors=10|seconds=31.25"},
        {aborted, "", "Heat soak", "RESULT|ABORTED|device=|profile=Heat_soak|bytes=23192821760|errors=0|seconds=0.00"},
        {stopped_failing, "", "Heat soak",
         "RESULT|FAIL|device=|profile=Heat_soak|bytes=23192821760|errors=5|seconds=0.00"},
        {error, "0000:02:00.0", "Thorough",
         "RESULT|ERROR|device=0000:02:00.0|profile=Thorough|bytes=23192821760|errors=0|seconds=0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_line(c.result, c.device, c.profile, 23192821760ULL), c.expected);
    }
}

TEST(RunTest, AShareBelowTheFloorNamesTheShareThatFits)
{
    const std::uint64_t mib = 1024 * 1024;
    const struct {
        std::uint64_t total;  // demo mode reports 92 % of it free
        int percent;
        const char* advice;
    } cases[] = {
        {150 * mib, 80, "  Choose 95% of free VRAM or more - the test needs at least 128.00 MiB.\n"},
        {150 * mib, 90, "  Choose 95% of free VRAM or more - the test needs at least 128.00 MiB.\n"},
        {160 * mib, 80, "  Choose 90% of free VRAM or more - the test needs at least 128.00 MiB.\n"},
        {140 * mib, 95, "  Close other GPU applications (browsers, games, CUDA jobs) and try again.\n"},
    };
    for (const auto& c : cases) {
        Bench bench{true};
        bench.load_demo_inventory();
        bench.devices[1].total_bytes = c.total;
        TestSettings settings;
        settings.percent = c.percent;
        ConsoleCapture console;
        EXPECT_FALSE(test_card(bench, 1, settings, RunContext(), console_sink()).tested);
        const std::string text = console.text();
        EXPECT_NE(text.find("  Could not allocate GPU memory - the test was not started.\n" + std::string(c.advice)),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("smaller percentage"), std::string::npos);
    }
}

}  // namespace
