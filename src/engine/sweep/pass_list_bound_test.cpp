#include "engine/sweep/pass_list_bound.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

const char* const patterns[] = {"zeros", "ones", "checker", "address"};
constexpr int pattern_count = 4;
constexpr std::uint64_t pass_bytes = 1 << 20;

// `count` passes of `seconds` each through the bound, as a sweep makes
// them; `wrong(number)` is how many wrong words that pass finds.
std::vector<PassResult> soak(int count, double seconds, const std::function<std::uint64_t(int)>& wrong)
{
    std::vector<PassResult> passes;
    for (int i = 0; i < count; ++i) {
        PassResult pass;
        pass.number = next_pass_number(passes);
        EXPECT_EQ(pass.number, i + 1);
        pass.pattern_name = patterns[i % pattern_count];
        pass.sweep = i / pattern_count + 1;
        pass.begun_seconds = i * seconds;
        pass.bytes_verified = pass_bytes;
        pass.write_seconds = pass.number == 70000 ? 9.0 : pass.number == 70004 ? 0.001 : seconds / 2;
        pass.verify_seconds = seconds / 2;
        pass.mismatches = wrong(pass.number);
        add_pass_bounded(passes, std::move(pass));
    }
    return passes;
}

std::uint64_t passes_counted(const std::vector<PassResult>& passes)
{
    std::uint64_t total = 0;
    for (const PassResult& pass : passes) total += static_cast<std::uint64_t>(passes_of(pass));
    return total;
}

}  // namespace

TEST(PassListBound, ACleanSoakKeepsItsFirstPassesOneSummaryAPatternAndTheNewest)
{
    const std::vector<PassResult> passes = soak(100000, 0.01, [](int) { return 0; });
    ASSERT_EQ(passes.size(), static_cast<std::size_t>(every_pass_limit + pattern_count + 1));
    EXPECT_EQ(passes_counted(passes), 100000u);
    std::uint64_t bytes = 0;
    for (const PassResult& pass : passes) bytes += pass.bytes_verified;
    EXPECT_EQ(bytes, 100000 * pass_bytes);
    EXPECT_EQ(passes.back().number, 100000);
    EXPECT_FALSE(passes.back().summary.is_summary);

    // The slowest and the fastest fill are in their pattern's summary; the
    // newest pass is of that pattern too, so the summary ends before it.
    const PassResult& address = passes[every_pass_limit + 3];
    ASSERT_TRUE(address.summary.is_summary);
    EXPECT_EQ(address.pattern_name, "address");
    EXPECT_EQ(address.number, every_pass_limit + 4);
    EXPECT_EQ(address.summary.passes, (99996 - (every_pass_limit + 4)) / pattern_count + 1);
    EXPECT_EQ(address.summary.last_number, 99996);
    EXPECT_EQ(address.summary.last_sweep, 24999);
    EXPECT_DOUBLE_EQ(address.summary.slowest_write_seconds, 9.0);
    EXPECT_DOUBLE_EQ(address.summary.fastest_write_seconds, 0.001);
    EXPECT_DOUBLE_EQ(passes[every_pass_limit].summary.slowest_write_seconds, 0.005);
}

TEST(PassListBound, FailingPassesStayWholeAndTheRecordsInOrder)
{
    const auto every_5001st = [](int number) { return number % 5001 == 0 ? 7u : 0u; };
    const std::vector<PassResult> passes = soak(100000, 0.01, every_5001st);
    EXPECT_EQ(passes_counted(passes), 100000u);
    std::set<int> failing;
    int last_end = 0;
    for (const PassResult& pass : passes) {
        EXPECT_GT(pass.number, pass.summary.is_summary ? 0 : last_end) << "whole passes come in order";
        if (!pass.summary.is_summary) last_end = pass.number;
        if (pass.mismatches > 0) failing.insert(pass.number);
    }
    EXPECT_EQ(failing.size(), 19u);
    // Between two failing passes at most one summary of each pattern.
    EXPECT_LE(passes.size(), static_cast<std::size_t>(every_pass_limit + 20 * (pattern_count + 1) + 1));
}

TEST(PassListBound, ThePassesOfTheFirstMinutesStayWhole)
{
    const struct {
        double seconds;
        std::size_t whole;  // passes before the first summary
    } cases[] = {
        {1.0, 300},                              // the minutes end first
        {0.01, static_cast<std::size_t>(every_pass_limit)},  // the count ends first
    };
    for (const auto& c : cases) {
        const std::vector<PassResult> passes = soak(2000, c.seconds, [](int) { return 0; });
        std::size_t whole = 0;
        while (whole < passes.size() && !passes[whole].summary.is_summary) ++whole;
        EXPECT_EQ(whole, c.whole) << c.seconds;
        EXPECT_EQ(passes_counted(passes), 2000u);
    }
}
