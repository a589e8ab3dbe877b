#include "engine/mismatch_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

PassResult pass_of(const std::string& name, std::uint64_t mismatches = 0)
{
    PassResult pass;
    pass.pattern_name = name;
    pass.mismatches = mismatches;
    pass.bytes_verified = 1024;
    pass.verify_seconds = 0.5;
    return pass;
}

TEST(MismatchAnalysis, VerdictPassedAndSummary)
{
    struct Case {
        const char* what;
        bool completed;
        bool aborted;
        const char* error;
        std::uint64_t mismatches;
        bool stopped_on_failure;
        Verdict verdict;
        bool passed;
        const char* summary;
    };
    const Case cases[] = {
        {"aborted with an error", false, true, "x", 0, false, Verdict::Aborted, false, "setup failed: x"},
        {"aborted with mismatches", false, true, "", 3, false, Verdict::Aborted, false, "mismatches=3"},
        {"error only", false, false, "no test patterns configured", 0, false, Verdict::Error, false,
         "setup failed: no test patterns configured"},
        {"mismatches", true, false, "", 5, false, Verdict::Fail, false, "mismatches=5"},
        {"stopped on failure", true, false, "", 5, true, Verdict::Fail, false, "mismatches=5"},
        {"clean", true, false, "", 0, false, Verdict::Pass, true, "mismatches=0"},
        {"not completed, no flags", false, false, "", 0, false, Verdict::Fail, false, "mismatches=0"},
    };
    for (const Case& c : cases) {
        SweepResult result;
        result.completed = c.completed;
        result.aborted = c.aborted;
        result.error = c.error;
        result.stopped_on_failure = c.stopped_on_failure;
        if (c.mismatches > 0) {
            // Split over two passes: the total counts every pass, partial ones too.
            result.passes.push_back(pass_of("a", c.mismatches - 1));
            result.passes.push_back(pass_of("b", 1));
        }
        EXPECT_EQ(verdict(result), c.verdict) << c.what;
        EXPECT_EQ(passed(result), c.passed) << c.what;
        EXPECT_EQ(total_mismatches(result), c.mismatches) << c.what;
        EXPECT_EQ(result_summary(result), c.summary) << c.what;
    }

    SweepResult empty;
    empty.completed = true;
    EXPECT_TRUE(passed(empty)) << "no passes and completed counts as passed";
}

TEST(MismatchAnalysis, VerdictWords)
{
    EXPECT_STREQ(verdict_word(Verdict::Pass), "PASS");
    EXPECT_STREQ(verdict_word(Verdict::Fail), "FAIL");
    EXPECT_STREQ(verdict_word(Verdict::Aborted), "ABORTED");
    EXPECT_STREQ(verdict_word(Verdict::Error), "ERROR");
}

TEST(MismatchAnalysis, PatternRowsGroupByNameInFirstSeenOrder)
{
    SweepResult result;
    for (int sweep = 0; sweep < 3; ++sweep) {
        result.passes.push_back(pass_of("zeros", sweep));
        result.passes.push_back(pass_of("ones"));
    }
    const ResultAnalysis analysis = analyse(result);
    ASSERT_EQ(analysis.pattern_rows.size(), 2u);
    const PatternRow& zeros = analysis.pattern_rows[0];
    EXPECT_EQ(zeros.pattern_name, "zeros");
    EXPECT_EQ(zeros.passes, 3);
    EXPECT_EQ(zeros.bytes_verified, 3072u);
    EXPECT_EQ(zeros.mismatches, 3u);
    EXPECT_DOUBLE_EQ(zeros.verify_seconds, 1.5);
    EXPECT_DOUBLE_EQ(row_rate(zeros), 2048.0);
    EXPECT_EQ(analysis.pattern_rows[1].pattern_name, "ones");

    PatternRow untimed;
    untimed.bytes_verified = 10;
    EXPECT_EQ(row_rate(untimed), 0.0);
}

TEST(MismatchAnalysis, BitVerdictsMergeLevelsAcrossPasses)
{
    SweepResult result;
    PassResult first = pass_of("zeros", 10);
    first.bit_counts = {{20, 1, 4}, {3, 1, 6}};
    PassResult second = pass_of("ones", 7);
    second.bit_counts = {{20, 0, 7}};
    PassResult third = pass_of("zeros", 2);
    third.bit_counts = {{3, 1, 2}};
    result.passes = {first, second, third};

    const ResultAnalysis analysis = analyse(result);
    ASSERT_EQ(analysis.bit_verdicts.size(), 2u);
    const BitVerdict& stuck = analysis.bit_verdicts[0];
    EXPECT_EQ(stuck.bit, 3);
    EXPECT_TRUE(stuck.read_as_1);
    EXPECT_EQ(stuck.count_1, 8u);
    EXPECT_FALSE(stuck.read_as_0);
    EXPECT_EQ(stuck.count_0, 0u);
    const BitVerdict& unstable = analysis.bit_verdicts[1];
    EXPECT_EQ(unstable.bit, 20);
    EXPECT_TRUE(unstable.read_as_1);
    EXPECT_TRUE(unstable.read_as_0);
    EXPECT_EQ(unstable.count_1, 4u);
    EXPECT_EQ(unstable.count_0, 7u);
}

TEST(MismatchAnalysis, FirstMismatchesTakeTheEarliestEight)
{
    struct Case {
        std::vector<std::size_t> kept_per_pass;
        std::vector<std::uint64_t> offsets;  // of the run-wide list
    };
    const Case cases[] = {
        {std::vector<std::size_t>(12, 12), {0, 4, 8, 12, 16, 20, 24, 28}},
        {{3, 0, 12}, {0, 4, 8, 2000, 2004, 2008, 2012, 2016}},
        {{2, 1}, {0, 4, 1000}},
    };
    for (const Case& c : cases) {
        SweepResult result;
        for (std::size_t p = 0; p < c.kept_per_pass.size(); ++p) {
            PassResult pass = pass_of("p" + std::to_string(p), c.kept_per_pass[p]);
            for (std::size_t i = 0; i < c.kept_per_pass[p]; ++i)
                pass.first_mismatches.push_back({1000 * p + 4 * i, 0, 1});
            result.passes.push_back(pass);
        }
        std::vector<std::uint64_t> offsets;
        for (const Mismatch& m : analyse(result).first_mismatches)
            offsets.push_back(m.offset);
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(MismatchAnalysis, MasksAreSummedAcrossPasses)
{
    SweepResult result;
    PassResult first = pass_of("ones", 262144);
    first.xor_masks = {{0x00100000u, 262144}};
    PassResult second = pass_of("fives", 262150);
    second.xor_masks = {{0x00000001u, 6}, {0x00100000u, 262144}};
    result.passes = {first, second};
    const ResultAnalysis analysis = analyse(result);
    ASSERT_EQ(analysis.xor_masks.size(), 2u);
    EXPECT_EQ(analysis.xor_masks[0].mask, 0x00100000u);
    EXPECT_EQ(analysis.xor_masks[0].count, 524288u);
    EXPECT_EQ(analysis.xor_masks[1].mask, 0x00000001u);
    EXPECT_EQ(analysis.xor_masks[1].count, 6u);
}

TEST(MismatchAnalysis, DescribeBitsAndJoinNumbers)
{
    struct Case {
        std::uint32_t mask;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000u, "none"},
        {0x00000008u, "bit 3"},
        {0x00000088u, "bits 3, 7"},
        {0x80000001u, "bits 0, 31"},
        {0x80000000u, "bit 31"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_bits(c.mask), c.text) << std::hex << c.mask;

    EXPECT_EQ(join_numbers({}), "");
    EXPECT_EQ(join_numbers({3}), "3");
    EXPECT_EQ(join_numbers({3, 20}), "3, 20");
}

}  // namespace

namespace {

// Bit 5 read as 1 under zeros, with the evidence a run may or may not hold.
TEST(MismatchAnalysis, StuckNeedsBothLevelsAndARepeatingSecondRead)
{
    struct Case {
        const char* what;
        std::uint32_t wrote_1;  // zeros wrote every bit at 0
        std::uint32_t repeated;
        std::uint32_t not_repeated;
        std::uint64_t reread_words;  // the run's second read, 0: none made
        const char* expected;
    };
    const std::uint32_t bit5 = 1u << 5;
    const Case cases[] = {
        {"both levels, repeated", bit5, bit5, 0, 4, "stuck at 1"},
        {"both levels, no second read in the run", bit5, 0, 0, 0, "stuck at 1"},
        {"written at 0 only", 0, bit5, 0, 4, "unstable"},
        {"right on the second read", bit5, bit5, bit5, 4, "unstable"},
        {"not read again, though others were", bit5, 0, 0, 4, "unstable"},
    };
    for (const Case& c : cases) {
        PassResult pass = pass_of("zeros", 4);
        pass.bit_counts = {{5, 1, 4}};
        pass.wrote_0 = 0xFFFFFFFFu;
        pass.wrote_1 = c.wrote_1;
        pass.second_read.stored = c.reread_words;
        pass.second_read.bits_repeated = c.repeated;
        pass.second_read.bits_not_repeated = c.not_repeated;
        SweepResult result;
        result.passes = {pass};
        const ResultAnalysis analysis = analyse(result);
        ASSERT_EQ(analysis.bit_verdicts.size(), 1u) << c.what;
        EXPECT_STREQ(bit_class(analysis.bit_verdicts[0]), c.expected) << c.what;
    }
}

TEST(MismatchAnalysis, ComplementEvidenceJoinsTheBitsThePassesFound)
{
    PassResult pass = pass_of("zeros", 4);
    pass.bit_counts = {{5, 1, 4}};
    pass.wrote_0 = 0xFFFFFFFFu;
    pass.wrote_1 = 0xFFFFFFFFu;
    pass.complement = {1024, 3, {{5, 0, 2}, {9, 0, 1}}};
    SweepResult result;
    result.passes = {pass};
    const ResultAnalysis analysis = analyse(result);
    ASSERT_EQ(analysis.bit_verdicts.size(), 1u) << "bit 9 was wrong in the complement check only";
    EXPECT_EQ(analysis.bit_verdicts[0].count_1, 4u);
    EXPECT_EQ(analysis.bit_verdicts[0].count_0, 2u);
    EXPECT_STREQ(bit_class(analysis.bit_verdicts[0]), "unstable");
    EXPECT_EQ(analysis.complement.bytes_verified, 1024u);
    EXPECT_EQ(analysis.complement.mismatches, 3u);
}

TEST(MismatchAnalysis, DeadMemoryWhenMostWordsReadAgainChanged)
{
    struct Case {
        SecondReadCounts again;
        bool dead;
    };
    const Case cases[] = {
        {{0, 0, 10, 0, 0}, true},
        {{4, 1, 6, 0, 0}, true},
        {{4, 1, 5, 0, 0}, false},
        {{0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        PassResult pass = pass_of("zeros", 10);
        pass.second_read = c.again;
        SweepResult result;
        result.passes = {pass};
        EXPECT_EQ(analyse(result).dead_memory, c.dead) << c.again.changing;
    }
}

}  // namespace
