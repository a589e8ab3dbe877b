// The classes a run gives its failing bits, from a Quick run on simulated
// memory with one fault: a bit is stuck only on the evidence of both levels
// written and a second read that repeats; flaky bits and dead memory are
// never called stuck.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/mismatch_analysis.h"
#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"

namespace {

const std::uint64_t mib = 1ull << 20;

SweepResult quick_run(const std::vector<Fault>& faults)
{
    SimulatedMemoryBackend backend(faults);
    std::string error;
    EXPECT_TRUE(backend.allocate(16 * mib, error));
    const TestProfile& quick = test_profiles()[0];
    SweepPlan plan = make_plan(quick, 16 * mib, 0);
    SweepEngine engine(&backend, nullptr, {});
    return engine.run_sweep(plan);
}

TEST(BitClasses, FollowTheEvidenceOfAQuickRun)
{
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        std::map<int, std::string> classes;  // every bit listed, or every one of 32 when empty
        bool dead;
    };
    const Case cases[] = {
        // Found under zeros alone: the complement check wrote it at 1.
        {"stuck at 1", {{20, true, mib, 4096, FaultKind::Stuck}}, {{20, "stuck at 1"}}, false},
        {"stuck at 0", {{20, false, mib, 4096, FaultKind::Stuck}}, {{20, "stuck at 0"}}, false},
        // Wrong on the first read only, then wrong the other way under the complement.
        {"flaky", {{11, false, mib, 4096, FaultKind::Flaky}}, {{11, "unstable"}}, false},
        {"dead memory", {{0, false, mib, 65536, FaultKind::Changing}}, {}, true},
        // Bit 31 of the next word never holds 1: zeros cannot show it, the
        // complement written over the failing chunk and the ones after it do.
        {"a bit zeros cannot show",
         {{0, true, 65536, 4, FaultKind::Stuck}, {31, false, 65540, 4, FaultKind::Stuck}},
         {{0, "stuck at 1"}, {31, "stuck at 0"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SweepResult result = quick_run(c.faults);
        // A failing pass ends the run with its sweep: Quick's only one.
        EXPECT_STREQ(run_ended_by(result), "plan");
        EXPECT_EQ(result.passes.size(), 4u);
        const ResultAnalysis analysis = analyse(result);
        EXPECT_EQ(analysis.dead_memory, c.dead);
        EXPECT_GT(analysis.complement.bytes_verified, 0u);
        if (c.classes.empty()) {
            ASSERT_EQ(analysis.bit_verdicts.size(), 32u);
            for (const BitVerdict& bit : analysis.bit_verdicts)
                EXPECT_STREQ(bit_class(bit), "unstable") << bit.bit;
            continue;
        }
        ASSERT_EQ(analysis.bit_verdicts.size(), c.classes.size());
        for (const BitVerdict& bit : analysis.bit_verdicts)
            EXPECT_EQ(bit_class(bit), c.classes.at(bit.bit)) << bit.bit;
    }
}

// A flaky bit seen once under zeros is wrong the other way once the
// complement is written: the counts say so.
TEST(BitClasses, ComplementCheckCountsApartFromThePass)
{
    const SweepResult result = quick_run({{11, false, mib, 4096, FaultKind::Flaky}});
    ASSERT_EQ(result.passes.size(), 4u);
    const PassResult& pass = result.passes[0];
    EXPECT_EQ(pass.mismatches, 1024u);
    EXPECT_EQ(pass.complement.mismatches, 1024u);
    std::uint64_t passes_found = 0;
    std::uint64_t checks_found = 0;
    for (const PassResult& each : result.passes) {
        passes_found += each.mismatches;
        checks_found += each.complement.mismatches;
    }
    const ResultAnalysis analysis = analyse(result);
    EXPECT_EQ(total_mismatches(result), passes_found) << "the complement check's words are not the run's errors";
    ASSERT_EQ(analysis.bit_verdicts.size(), 1u);
    EXPECT_EQ(analysis.bit_verdicts[0].count_1 + analysis.bit_verdicts[0].count_0, passes_found + checks_found);
}

// A run that goes on past its failing passes, the address pattern and then
// zeros. Bit 0 held at 1 at word 16384: both passes wrote it at 0 there,
// although the address pattern wrote it at 1 at every odd word; written at
// one level where it failed, it cannot be called stuck. Bit 0 held at 0 at
// words 16384 and 16385 fails where the address pattern wrote 1 (16385),
// and zeros wrote 0 there and read it right: stuck.
TEST(BitClasses, BothLevelsAreJudgedAtTheFailingWords)
{
    struct Case {
        const char* what;
        Fault fault;
        const char* expected;
    };
    const Case cases[] = {
        {"one level at the failing word", {0, true, 65536, 4, FaultKind::Stuck}, "unstable"},
        {"both levels at the failing word", {0, false, 65536, 8, FaultKind::Stuck}, "stuck at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMemoryBackend backend({c.fault});
        std::string error;
        ASSERT_TRUE(backend.allocate(16 * mib, error));
        SweepPlan plan;
        plan.patterns = {{"address-as-data", AddressAsData, 0, 0}, core_patterns()[0]};
        plan.sweeps = 1;
        plan.stop_on_failing_pass = false;
        plan.chunk_bytes = 4 * mib;
        SweepEngine engine(&backend, nullptr, {});
        const SweepResult result = engine.run_sweep(plan);
        ASSERT_EQ(result.passes.size(), 2u);
        const ResultAnalysis analysis = analyse(result);
        ASSERT_EQ(analysis.bit_verdicts.size(), 1u);
        EXPECT_STREQ(bit_class(analysis.bit_verdicts[0]), c.expected);
    }
}

}  // namespace
