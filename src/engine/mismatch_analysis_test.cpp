#include "engine/mismatch_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fixed 1024 bytes and 0.5 seconds make sums over passes easy to predict, and both are exact
// in binary. The mismatch count is only a number here: no bit counts, masks or kept mismatches are
// filled in to go with it, so a test that needs them adds them itself.
PassResult pass_of(const std::string& name, std::uint64_t mismatches = 0)
{
    PassResult pass;
    pass.pattern_name = name;
    pass.mismatches = mismatches;
    pass.bytes_verified = 1024;
    pass.verify_seconds = 0.5;
    return pass;
}

// What the card showed outweighs how the run ended: a signalled fault, then
// wrong words (a pass's or its complement check's), then an error, then a stop.
TEST(MismatchAnalysis, VerdictFollowsOnePrecedence)
{
    struct Case {
        const char* what;
        bool completed;
        bool aborted;
        const char* error;
        std::uint64_t mismatches;
        std::uint64_t complement_mismatches;
        bool hardware_fault;
        Verdict verdict;
        const char* summary;
    };
    // The rows pair causes to show which one wins. The summary follows a different rule from the
    // verdict: an error text replaces the count even when the verdict is FAIL, and without an
    // error text the count is shown, even for ERROR. Words found only by the complement check make
    // the run fail but are not part of the count, hence FAIL beside "mismatches=0".
    const Case cases[] = {
        {"clean", true, false, "", 0, 0, false, Verdict::Pass, "mismatches=0"},
        {"wrong words", true, false, "", 5, 0, false, Verdict::Fail, "mismatches=5"},
        {"a signalled fault, nothing wrong", false, false, "", 0, 0, true, Verdict::Fail, "mismatches=0"},
        {"a signalled fault after a stop", false, true, "", 0, 0, true, Verdict::Fail, "mismatches=0"},
        {"wrong words, then a stop", false, true, "", 3, 0, false, Verdict::Fail, "mismatches=3"},
        {"wrong words, then an error", false, false, "read failed", 3, 0, false, Verdict::Fail,
         "setup failed: read failed"},
        {"the complement check's words only", false, false, "", 0, 2, false, Verdict::Fail, "mismatches=0"},
        {"an error", false, false, "no test patterns configured", 0, 0, false, Verdict::Error,
         "setup failed: no test patterns configured"},
        {"an error, then a stop", false, true, "x", 0, 0, false, Verdict::Error, "setup failed: x"},
        {"a stop", false, true, "", 0, 0, false, Verdict::Aborted, "mismatches=0"},
        {"not completed, no reason", false, false, "", 0, 0, false, Verdict::Error, "mismatches=0"},
    };
    for (const Case& c : cases) {
        SweepResult result;
        result.completed = c.completed;
        result.aborted = c.aborted;
        result.error = c.error;
        if (c.hardware_fault)
            result.hardware_faults.push_back(HardwareFault{});
        // Split over two passes: the total counts every pass, partial ones too.
        result.passes.push_back(pass_of("a", c.mismatches > 0 ? c.mismatches - 1 : 0));
        // A count of 5 becomes 4 in the first pass and 1 here, so an analysis that looked at one
        // pass alone would give the wrong total. A count of 0 stays 0 in both.
        result.passes.push_back(pass_of("b", c.mismatches > 0 ? 1 : 0));
        // Set on the last pass, so the verdict has to look at the complement check of every pass
        // and not just the first.
        result.passes.back().complement.mismatches = c.complement_mismatches;
        EXPECT_EQ(verdict(result), c.verdict) << c.what;
        EXPECT_EQ(passed(result), c.verdict == Verdict::Pass) << c.what;
        EXPECT_EQ(total_mismatches(result), c.mismatches) << c.what;
        EXPECT_EQ(result_summary(result), c.summary) << c.what;
    }

    SweepResult empty;
    empty.completed = true;
    EXPECT_TRUE(passed(empty)) << "no passes and completed counts as passed";
}

TEST(MismatchAnalysis, VerdictWords)
{
    // The function returns a C string, so the characters are compared rather than the pointers.
    EXPECT_STREQ(verdict_word(Verdict::Pass), "PASS");
    EXPECT_STREQ(verdict_word(Verdict::Fail), "FAIL");
    EXPECT_STREQ(verdict_word(Verdict::Aborted), "ABORTED");
    EXPECT_STREQ(verdict_word(Verdict::Error), "ERROR");
}

TEST(MismatchAnalysis, PatternRowsGroupByNameInFirstSeenOrder)
{
    SweepResult result;
    for (int sweep = 0; sweep < 3; ++sweep) {
        // The loop counter doubles as the mismatch count: 0 + 1 + 2 gives the 3 expected below,
        // with a different share from each pass.
        result.passes.push_back(pass_of("zeros", sweep));
        result.passes.push_back(pass_of("ones"));
    }
    const ResultAnalysis analysis = analyse(result);
    // The lines below index both rows, so a wrong size has to end the test here.
    ASSERT_EQ(analysis.pattern_rows.size(), 2u);
    const PatternRow& zeros = analysis.pattern_rows[0];
    EXPECT_EQ(zeros.pattern_name, "zeros");
    EXPECT_EQ(zeros.passes, 3);
    EXPECT_EQ(zeros.bytes_verified, 3072u);
    EXPECT_EQ(zeros.mismatches, 3u);
    EXPECT_DOUBLE_EQ(zeros.verify_seconds, 1.5);
    // Total bytes over total time: 3072 / 1.5 = 2048 bytes per second.
    EXPECT_DOUBLE_EQ(row_rate(zeros), 2048.0);
    EXPECT_EQ(analysis.pattern_rows[1].pattern_name, "ones");

    // Has bytes but zero seconds, where a plain division would give infinity instead of the
    // required 0.
    PatternRow untimed;
    untimed.bytes_verified = 10;
    EXPECT_EQ(row_rate(untimed), 0.0);
}

TEST(MismatchAnalysis, BitVerdictsMergeLevelsAcrossPasses)
{
    SweepResult result;
    PassResult first = pass_of("zeros", 10);
    // Each entry is bit, level read, count. Bit 20 comes first here, yet bit 3 must lead the
    // verdicts, which are ordered by bit number.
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
    // 6 from the first pass and 2 from the third. The second pass says nothing about bit 3.
    EXPECT_EQ(stuck.count_1, 8u);
    EXPECT_FALSE(stuck.read_as_0);
    EXPECT_EQ(stuck.count_0, 0u);
    // Read as 1 in one pass and as 0 in another, so neither pass alone shows both directions.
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
    // The first row is twelve passes of twelve mismatches, and the first pass fills the list by
    // itself. The parentheses matter there, since braces would make a vector of two elements. In
    // the second row 3 come from the first pass, none from the empty one and the remaining 5 from
    // the third. The last row has only 3 in all, so the list stays short.
    const Case cases[] = {
        {std::vector<std::size_t>(12, 12), {0, 4, 8, 12, 16, 20, 24, 28}},
        {{3, 0, 12}, {0, 4, 8, 2000, 2004, 2008, 2012, 2016}},
        {{2, 1}, {0, 4, 1000}},
    };
    for (const Case& c : cases) {
        SweepResult result;
        for (std::size_t p = 0; p < c.kept_per_pass.size(); ++p) {
            PassResult pass = pass_of("p" + std::to_string(p), c.kept_per_pass[p]);
            // Pass p holds offsets from 1000 * p in steps of 4, so an offset tells which pass it
            // came from: 2008 is the third mismatch of pass 2.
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

    // Passes over dead memory, each with a full list of its own: the run
    // keeps the first 32, and goes on counting those.
    PassResult dead = pass_of("zeros", 32);
    PassResult again = pass_of("ones", 32);
    for (std::uint32_t m = 1; m <= 32; ++m) {
        dead.xor_masks.push_back({m, 1});
        again.xor_masks.push_back({m + 16, 1});
    }
    result.passes = {dead, again};
    const ResultAnalysis run = analyse(result);
    ASSERT_EQ(run.xor_masks.size(), 32u);
    EXPECT_EQ(run.xor_masks.back().mask, 32u);
    EXPECT_EQ(run.xor_masks.back().count, 2u);
}

TEST(MismatchAnalysis, DescribeBitsAndJoinNumbers)
{
    struct Case {
        std::uint32_t mask;
        const char* text;
    };
    // A single set bit takes the singular wherever it sits, and bit 31 checks that the top of the
    // word is reached.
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

// Bit 5 read as 1 under zeros, with the evidence a run may or may not hold
// at the words where it was wrong.
TEST(MismatchAnalysis, StuckNeedsBothLevelsAtTheFailingWordsAndARepeatingSecondRead)
{
    struct Case {
        const char* what;
        std::uint32_t wrote_1;  // by constant patterns, at every word; zeros wrote every bit at 0
        bool address_pattern;   // the run also wrote each word's index
        std::uint32_t wrong_at_index_1;
        std::uint32_t complement_both;
        std::uint32_t repeated;
        std::uint32_t not_repeated;
        std::uint64_t reread_words;  // the run's second read, 0: none made
        std::uint32_t screen_only;
        const char* expected;
    };
    const std::uint32_t bit5 = 1u << 5;
    // The second and fifth rows differ only in whether the run read words again. With no second
    // read at all its absence is not held against the bit, but once other words were read again, a
    // bit without a repeat is unstable. In the fourth row the bit both repeated and failed to
    // repeat, and one failure to repeat is enough to rule out stuck.
    const Case cases[] = {
        {"both levels, repeated", bit5, false, 0, 0, bit5, 0, 4, 0, "stuck at 1"},
        {"both levels, no second read in the run", bit5, false, 0, 0, 0, 0, 0, 0, "stuck at 1"},
        {"written at 0 only", 0, false, 0, 0, bit5, 0, 4, 0, "unstable"},
        {"right on the second read", bit5, false, 0, 0, bit5, bit5, 4, 0, "unstable"},
        {"not read again, though others were", bit5, false, 0, 0, 0, 0, 4, 0, "unstable"},
        {"the complement written over its words", 0, false, 0, bit5, bit5, 0, 4, 0, "stuck at 1"},
        {"the address pattern wrote 1 at a failing word", 0, true, bit5, 0, bit5, 0, 4, 0, "stuck at 1"},
        // The address pattern wrote 1 at other words only: never at 1 where it failed.
        {"the address pattern wrote 0 at every failing word", 0, true, 0, 0, bit5, 0, 4, 0, "unstable"},
        {"seen wrong by the GPU check only", bit5, false, 0, 0, 0, 0, 0, bit5, "unstable"},
    };
    for (const Case& c : cases) {
        PassResult pass = pass_of("zeros", 4);
        pass.bit_counts = {{5, 1, 4}};
        // Zeros put every bit at 0, so half of the evidence is present in every row and the row
        // decides where, if anywhere, the level 1 comes from.
        pass.wrote_0 = 0xFFFFFFFFu;
        pass.wrote_1 = c.wrote_1;
        pass.wrong_at_index_1 = c.wrong_at_index_1;
        // Set in every row, so only the mask for index level 1 decides whether the address pattern
        // covered both levels at the failing words.
        pass.wrong_at_index_0 = bit5;
        pass.complement.both_levels = c.complement_both;
        pass.second_read.stored = c.reread_words;
        pass.second_read.bits_repeated = c.repeated;
        pass.second_read.bits_not_repeated = c.not_repeated;
        pass.screen_only.bits = c.screen_only;
        SweepResult result;
        result.passes = {pass};
        if (c.address_pattern) {
            // This pass finds nothing wrong itself. Its flag counts only together with the index
            // masks of the zeros pass, so the evidence has to be joined across passes.
            PassResult address = pass_of("address-as-data");
            address.wrote_word_indices = true;
            result.passes.insert(result.passes.begin(), address);
        }
        const ResultAnalysis analysis = analyse(result);
        // Bit 5 must stay one entry even when the GPU check reports it as well.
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
    pass.complement = {1024, 3, {{5, 0, 2}, {9, 0, 1}}, (1u << 5) | (1u << 9), {}};
    SweepResult result;
    result.passes = {pass};
    const ResultAnalysis analysis = analyse(result);
    ASSERT_EQ(analysis.bit_verdicts.size(), 2u) << "bit 9, wrong in the complement check only, is listed";
    EXPECT_EQ(analysis.bit_verdicts[0].count_1, 4u);
    EXPECT_EQ(analysis.bit_verdicts[0].count_0, 2u);
    EXPECT_STREQ(bit_class(analysis.bit_verdicts[0]), "unstable");
    EXPECT_EQ(analysis.bit_verdicts[1].bit, 9);
    EXPECT_EQ(analysis.bit_verdicts[1].count_0, 1u);
    EXPECT_STREQ(bit_class(analysis.bit_verdicts[1]), "stuck at 0");
    EXPECT_EQ(analysis.complement.bytes_verified, 1024u);
    EXPECT_EQ(analysis.complement.mismatches, 3u);
}

TEST(MismatchAnalysis, DeadMemoryWhenMostWordsReadAgainChanged)
{
    struct Case {
        SecondReadCounts again;
        bool dead;
    };
    // Dead needs strictly more than half of the first three counts to be in the third: 6 of 11
    // qualifies, 5 of 10 does not. With nothing read again there is no majority, so the memory is
    // not called dead.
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
