/*
 * Pins the pattern lists, the labels and the profile table to values written out here, then checks
 * the plans made from them. The expected rows repeat the tables of the code, so a change to a
 * name, a description or a count has to be made in both places. The plan tests pick profiles by
 * position, and so rely on the order that the profile table test fixes.
 */
#include "engine/test_patterns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const std::uint64_t mib = 1ull << 20;

TEST(TestPatterns, CoreList)
{
    const std::vector<TestPattern> core = core_patterns();
    ASSERT_EQ(core.size(), 4u);
    const char* const names[] = {"all zeros (0x00000000)", "all ones (0xFFFFFFFF)", "checkerboard (0xAAAAAAAA)",
                                 "checkerboard (0x55555555)"};
    const std::uint32_t values[] = {0x00000000u, 0xFFFFFFFFu, 0xAAAAAAAAu, 0x55555555u};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(core[i].name, names[i]);
        EXPECT_EQ(core[i].kind, Constant);
        EXPECT_EQ(core[i].value, values[i]);
        EXPECT_EQ(core[i].bit, 0);
    }
}

TEST(TestPatterns, ExtendedList)
{
    const std::vector<TestPattern> extended = extended_patterns();
    ASSERT_EQ(extended.size(), 37u);
    const std::vector<TestPattern> core = core_patterns();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(extended[i].name, core[i].name);
    EXPECT_EQ(extended[4].name, "address-as-data");
    EXPECT_EQ(extended[4].kind, AddressAsData);
    EXPECT_EQ(extended[4].value, 0u);
    for (int bit = 0; bit < 32; ++bit) {
        // The bit-walks begin at index 5, after four core patterns and the address pattern; 5 + 32
        // gives the 37 checked above.
        const TestPattern& p = extended[5 + bit];
        EXPECT_EQ(p.name, "bit-walk 1<<" + std::to_string(bit));
        EXPECT_EQ(p.kind, BitWalk);
        EXPECT_EQ(p.bit, bit);
        EXPECT_EQ(p.value, 1u << bit);
    }
    EXPECT_EQ(extended.back().value, 0x80000000u);
}

TEST(TestPatterns, DisplayLabels)
{
    EXPECT_EQ(display_label({"anything", AddressAsData, 0, 0}), "address-as-data (word index)");
    EXPECT_EQ(display_label({"bit-walk 1<<7", BitWalk, 0x80, 7}), "bit-walk 1<<7");
    EXPECT_EQ(display_label({"all ones (0xFFFFFFFF)", Constant, 0xFFFFFFFFu, 0}), "all ones (0xFFFFFFFF)");
    // 9 is no listed kind, but the enum's fixed underlying type makes the cast well defined; the
    // label then falls back to the name.
    EXPECT_EQ(display_label({"odd", static_cast<PatternKind>(9), 0, 0}), "odd");
}

TEST(TestPatterns, ProfileTable)
{
    struct Row {
        const char* name;
        const char* description;
        int sweeps;
        bool replicate;
        bool extended;
        bool heat_soak;
    };
    const Row rows[] = {
        {"Quick", "4 core patterns, 1 pass", 1, false, false, false},
        {"Standard", "4 core patterns x3 + device-side replication", 3, true, false, false},
        {"Thorough", "core x2 + replication + address pattern + 32-step bit-walk", 2, true, true, false},
        {"Heat soak", "standard sweep, repeated for a chosen duration", 1, true, false, true},
    };
    const std::vector<TestProfile>& profiles = test_profiles();
    ASSERT_EQ(profiles.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(profiles[i].name, rows[i].name);
        EXPECT_EQ(profiles[i].description, rows[i].description);
        EXPECT_EQ(profiles[i].sweeps, rows[i].sweeps);
        EXPECT_EQ(profiles[i].replicate_pass, rows[i].replicate);
        EXPECT_EQ(profiles[i].extended, rows[i].extended);
        EXPECT_EQ(profiles[i].heat_soak, rows[i].heat_soak);
    }
}

TEST(MakePlan, Profiles)
{
    struct Case {
        int profile;
        int minutes;
        std::size_t patterns;
        int sweeps;
        bool replicate;
        double duration;
    };
    // The first three rows give 10 minutes and expect a duration of 0, because minutes count only
    // for a heat soak. There, 10 minutes become 600 s, and 0 minutes leave the duration at 0.
    const Case cases[] = {
        {0, 10, 4, 1, false, 0.0},
        {1, 10, 4, 3, true, 0.0},
        {2, 10, 37, 2, true, 0.0},
        {3, 10, 4, 1, true, 600.0},
        {3, 0, 4, 1, true, 0.0},
    };
    for (const Case& c : cases) {
        const SweepPlan plan = make_plan(test_profiles()[c.profile], 1ull << 30, c.minutes);
        // The profile's index is printed on failure, since the cases share these lines.
        EXPECT_EQ(plan.patterns.size(), c.patterns) << c.profile;
        EXPECT_EQ(plan.sweeps, c.sweeps) << c.profile;
        EXPECT_EQ(plan.replicate_pass, c.replicate) << c.profile;
        EXPECT_EQ(plan.duration_seconds, c.duration) << c.profile;
        EXPECT_TRUE(plan.stop_on_failing_pass) << c.profile;
    }
}

TEST(MakePlan, ChunkIsOneSixtyFourthBetween4And64MiB)
{
    struct Case {
        std::uint64_t tested;
        std::uint64_t chunk;
    };
    // 256 MiB and 4096 MiB land exactly on the two limits, and sizes beyond them are held there.
    // The last case divides to 4 MiB + 4096 with 63 bytes left over: the remainder is dropped, and
    // the chunk is not rounded to a whole MiB.
    const Case cases[] = {
        {0, 4 * mib},           {128 * mib, 4 * mib},   {256 * mib, 4 * mib},
        {320 * mib, 5 * mib},   {1024 * mib, 16 * mib}, {4096 * mib, 64 * mib},
        {16384 * mib, 64 * mib}, {256 * mib + 64 * 4096 + 63, 4 * mib + 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make_plan(test_profiles()[1], c.tested, 0).chunk_bytes, c.chunk) << c.tested;
}

}  // namespace
