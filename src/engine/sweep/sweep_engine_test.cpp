#include "engine/sweep/sweep_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/clock.h"
#include "engine/device_screen.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/screen_proof.h"
#include "engine/test_support/simulated_backend.h"

namespace {

const std::uint64_t mib = 1ull << 20;

// A simulated backend that records every call and lets a test fail or
// intercept one of them.
class ScriptedBackend : public SimulatedMemoryBackend {
public:
    enum Op { Fill, Write, Read, Replicate };
    struct Call {
        Op op;
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    // Called before each operation; returning false fails it.
    std::function<bool(const Call&)> hook;
    std::vector<Call> calls;

    using SimulatedMemoryBackend::SimulatedMemoryBackend;

    bool fill(std::uint64_t offset, std::uint64_t words, std::uint32_t value, std::string& error) override
    {
        return step({Fill, offset, words * 4}, error) && SimulatedMemoryBackend::fill(offset, words, value, error);
    }
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override
    {
        return step({Write, offset, bytes}, error) && SimulatedMemoryBackend::write(offset, data, bytes, error);
    }
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override
    {
        return step({Read, offset, bytes}, error) && SimulatedMemoryBackend::read(offset, out, bytes, error);
    }
    bool replicate(std::string& error) override
    {
        return step({Replicate, 0, 0}, error) && SimulatedMemoryBackend::replicate(error);
    }

    std::vector<std::uint64_t> lengths(Op op) const
    {
        std::vector<std::uint64_t> out;
        for (const Call& c : calls) {
            if (c.op == op)
                out.push_back(c.bytes);
        }
        return out;
    }

private:
    bool step(const Call& call, std::string& error)
    {
        calls.push_back(call);
        if (hook && !hook(call)) {
            static const char* const names[] = {"fill", "write", "read", "replicate"};
            error = std::string("scripted ") + names[call.op] + " failure";
            return false;
        }
        return true;
    }
};

SweepPlan plan_of(std::vector<TestPattern> patterns, int sweeps = 1, bool replicate = false, bool stop_on_fail = true)
{
    SweepPlan plan;
    plan.patterns = std::move(patterns);
    plan.sweeps = sweeps;
    plan.replicate_pass = replicate;
    plan.stop_on_failing_pass = stop_on_fail;
    return plan;
}

TestPattern address_pattern()
{
    return {"address-as-data", AddressAsData, 0, 0};
}

struct Recorder {
    std::vector<std::string> events;  // "status:...", "detail:...", "progress:done/total"
    SweepCallbacks callbacks()
    {
        SweepCallbacks c;
        c.on_status = [this](const std::string& t) { events.push_back("status:" + t); };
        c.on_detail = [this](const std::string& t) { events.push_back("detail:" + t); };
        c.on_progress = [this](std::uint64_t done, std::uint64_t total) {
            events.push_back("progress:" + std::to_string(done) + "/" + std::to_string(total));
        };
        return c;
    }
    std::vector<std::string> starting_with(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e.substr(prefix.size()));
        }
        return out;
    }
};

SweepResult run(MemoryBackend& backend, const SweepPlan& plan, SweepCallbacks callbacks = {},
                const std::atomic<bool>* stop = nullptr)
{
    SweepEngine engine(&backend, stop, std::move(callbacks));
    return engine.run_sweep(plan);
}

TEST(SweepEngine, RefusesSmallBuffersAndEmptyPlans)
{
    struct Case {
        std::uint64_t bytes;
        bool with_patterns;
        const char* error;
    };
    const Case cases[] = {
        {4194300, true, "buffer is too small to be meaningful (need at least 4 MiB)"},
        {4194304, true, ""},
        {4194304, false, "no test patterns configured"},
        {4096, false, "buffer is too small to be meaningful (need at least 4 MiB)"},
    };
    for (const Case& c : cases) {
        ScriptedBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(c.bytes, error));
        const SweepResult result = run(backend, plan_of(c.with_patterns ? core_patterns() : std::vector<TestPattern>{}));
        EXPECT_EQ(result.error, c.error) << c.bytes;
        EXPECT_EQ(result.completed, std::string(c.error).empty()) << c.bytes;
        if (!std::string(c.error).empty()) {
            EXPECT_TRUE(result.passes.empty());
            EXPECT_TRUE(backend.calls.empty()) << "nothing is touched before the checks pass";
            EXPECT_EQ(result.elapsed_seconds, 0.0);
        }
    }

    ScriptedBackend empty;
    const SweepResult result = run(empty, plan_of(core_patterns()));
    EXPECT_EQ(result.error, "buffer is too small to be meaningful (need at least 4 MiB)");
}

TEST(SweepEngine, ChunkSizeIsAlignedDefaultedAndCapped)
{
    struct Case {
        std::uint64_t allocation;
        std::uint64_t requested;
        std::uint64_t chunk;
    };
    const Case cases[] = {
        {4 * mib, 5000, 4096},
        {4 * mib, 100, 1 * mib},
        {4 * mib, 64 * mib, 4 * mib},
        {6 * mib, 4 * mib, 4 * mib},  // last chunk is the remainder
    };
    for (const Case& c : cases) {
        ScriptedBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(c.allocation, error));
        SweepPlan plan = plan_of({address_pattern()});
        plan.chunk_bytes = c.requested;
        Recorder recorder;
        const SweepResult result = run(backend, plan, recorder.callbacks());
        ASSERT_TRUE(result.completed) << result.error;

        std::vector<std::uint64_t> expected_lengths;
        std::vector<std::string> expected_progress;
        for (std::uint64_t offset = 0; offset < c.allocation; offset += c.chunk) {
            const std::uint64_t length = std::min(c.chunk, c.allocation - offset);
            expected_lengths.push_back(length);
            expected_progress.push_back(std::to_string(offset + length) + "/" + std::to_string(c.allocation));
        }
        EXPECT_EQ(backend.lengths(ScriptedBackend::Write), expected_lengths) << c.requested;
        EXPECT_EQ(backend.lengths(ScriptedBackend::Read), expected_lengths) << c.requested;
        EXPECT_EQ(recorder.starting_with("progress:"), expected_progress) << c.requested;
    }
}

TEST(SweepEngine, CleanStandardPlanRunsEveryPass)
{
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    Recorder recorder;
    const SweepResult result = run(backend, plan_of(core_patterns(), 3, true), recorder.callbacks());

    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.aborted);
    EXPECT_FALSE(result.stopped_on_failure);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.passes_done, 12);
    ASSERT_EQ(result.passes.size(), 12u);
    EXPECT_EQ(result.bytes_verified, 12 * 4 * mib);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(result.passes[i].sweep, static_cast<int>(i / 4 + 1));
        EXPECT_EQ(result.passes[i].pattern_name, core_patterns()[i % 4].name);
        EXPECT_EQ(result.passes[i].value, core_patterns()[i % 4].value);
        EXPECT_EQ(result.passes[i].mismatches, 0u);
        EXPECT_EQ(result.passes[i].bytes_verified, 4 * mib);
    }
    const std::vector<std::string> status = recorder.starting_with("status:");
    ASSERT_EQ(status.size(), 12u);
    EXPECT_EQ(status.front(), "pass 1 of 12, sweep 1 of 3  all zeros (0x00000000)");
    EXPECT_EQ(status[6], "pass 7 of 12, sweep 2 of 3  checkerboard (0xAAAAAAAA)");
    EXPECT_EQ(status.back(), "pass 12 of 12, sweep 3 of 3  checkerboard (0x55555555)");
    EXPECT_EQ(backend.lengths(ScriptedBackend::Replicate).size(), 12u);
    EXPECT_EQ(backend.lengths(ScriptedBackend::Fill), std::vector<std::uint64_t>(12, 4 * mib))
        << "one device-side fill per constant pass";
}

TEST(SweepEngine, StatusLineShape)
{
    struct Case {
        std::vector<TestPattern> patterns;
        int sweeps;
        double duration;
        const char* first;
    };
    const Case cases[] = {
        {{address_pattern()}, 1, 0, "pass 1 of 1  address-as-data (word index)"},
        {{{"bit-walk 1<<5", BitWalk, 32, 5}}, 2, 0, "pass 1 of 2, sweep 1 of 2  bit-walk 1<<5"},
        // A heat soak has no planned count; a tiny duration still runs one sweep.
        {core_patterns(), 3, 1e-9, "pass 1, sweep 1  all zeros (0x00000000)"},
        {core_patterns(), 0, 0, nullptr},  // no sweeps: nothing runs, still completed
    };
    for (const Case& c : cases) {
        ScriptedBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error));
        SweepPlan plan = plan_of(c.patterns, c.sweeps);
        plan.duration_seconds = c.duration;
        Recorder recorder;
        const SweepResult result = run(backend, plan, recorder.callbacks());
        EXPECT_TRUE(result.completed);
        const std::vector<std::string> status = recorder.starting_with("status:");
        if (c.first == nullptr) {
            EXPECT_TRUE(status.empty());
            EXPECT_TRUE(result.passes.empty());
            continue;
        }
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.front(), c.first);
    }
}

TEST(SweepEngine, CallbackOrderWithinAPass)
{
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(8 * mib, error));
    SweepPlan plan = plan_of({core_patterns()[0]}, 1, true);
    plan.chunk_bytes = 4 * mib;
    Recorder recorder;
    run(backend, plan, recorder.callbacks());
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(recorder.events[0], "status:pass 1 of 1  all zeros (0x00000000)");
    EXPECT_EQ(recorder.events[1].compare(0, 20, "detail:wrote 8.00 Mi"), 0) << recorder.events[1];
    EXPECT_EQ(recorder.events[2].compare(0, 36, "detail:device-side copy of 4.00 MiB "), 0) << recorder.events[2];
    EXPECT_EQ(recorder.events[3], "progress:4194304/8388608");
    EXPECT_EQ(recorder.events[4], "progress:8388608/8388608");
}

TEST(SweepEngine, AddressPatternIsStreamedAndNeverReplicated)
{
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib + 8, error));
    SweepPlan plan = plan_of({address_pattern()}, 1, true);
    plan.chunk_bytes = 1 * mib;
    const SweepResult result = run(backend, plan);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.passes.at(0).mismatches, 0u);
    EXPECT_TRUE(backend.lengths(ScriptedBackend::Replicate).empty());
    EXPECT_TRUE(backend.lengths(ScriptedBackend::Fill).empty());

    std::vector<std::uint32_t> words((4 * mib + 8) / 4);
    ASSERT_TRUE(backend.SimulatedMemoryBackend::read(0, words.data(), words.size() * 4, error));
    for (std::size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], i) << "word " << i;
}

TEST(SweepEngine, StuckBitIsCountedUnderTheLevelRead)
{
    struct Case {
        bool stuck_at_one;
        std::uint32_t level;
        std::vector<std::uint32_t> failing_values;
    };
    const Case cases[] = {
        {true, 1, {0x00000000u, 0x55555555u}},
        {false, 0, {0xFFFFFFFFu, 0xAAAAAAAAu}},
    };
    const std::uint64_t words = 16 * mib / 4;
    for (const Case& c : cases) {
        ScriptedBackend backend({{3, c.stuck_at_one, 0, 0}});
        std::string error;
        ASSERT_TRUE(backend.allocate(16 * mib, error));
        const SweepResult result = run(backend, plan_of(core_patterns(), 1, false, false));
        ASSERT_EQ(result.passes.size(), 4u);
        EXPECT_TRUE(result.completed);
        for (const PassResult& pass : result.passes) {
            const bool fails = std::find(c.failing_values.begin(), c.failing_values.end(), pass.value) !=
                               c.failing_values.end();
            if (!fails) {
                EXPECT_EQ(pass.mismatches, 0u) << pass.pattern_name;
                EXPECT_TRUE(pass.bit_counts.empty());
                continue;
            }
            EXPECT_EQ(pass.mismatches, words) << pass.pattern_name;
            ASSERT_EQ(pass.bit_counts.size(), 1u);
            EXPECT_EQ(pass.bit_counts[0].bit, 3u);
            EXPECT_EQ(pass.bit_counts[0].value, c.level);
            EXPECT_EQ(pass.bit_counts[0].count, words);
            ASSERT_EQ(pass.xor_masks.size(), 1u);
            EXPECT_EQ(pass.xor_masks[0].mask, 0x8u);
            EXPECT_EQ(pass.xor_masks[0].count, words);
            ASSERT_EQ(pass.first_mismatches.size(), 12u);
            EXPECT_EQ(pass.first_mismatches[11].offset, 44u);
            EXPECT_EQ(pass.first_mismatches[11].expected, pass.value);
            EXPECT_EQ(pass.first_mismatches[11].actual, pass.value ^ 0x8u);
        }
    }
}

TEST(SweepEngine, FaultInOneChunkIsFoundAtItsOffset)
{
    // A single bad word deep inside the second of four chunks.
    const std::uint64_t bad = 5 * mib + 4 * 777;
    ScriptedBackend backend({{17, true, bad, 4}});
    std::string error;
    ASSERT_TRUE(backend.allocate(8 * mib, error));
    SweepPlan plan = plan_of({core_patterns()[0], address_pattern()}, 1, false, false);
    plan.chunk_bytes = 2 * mib;
    const SweepResult result = run(backend, plan);
    ASSERT_EQ(result.passes.size(), 2u);
    for (const PassResult& pass : result.passes) {
        EXPECT_EQ(pass.mismatches, 1u) << pass.pattern_name;
        ASSERT_EQ(pass.first_mismatches.size(), 1u);
        const Mismatch& m = pass.first_mismatches[0];
        EXPECT_EQ(m.offset, bad);
        const std::uint32_t expected = pass.pattern_name == "address-as-data" ? static_cast<std::uint32_t>(bad / 4) : 0;
        EXPECT_EQ(m.expected, expected);
        EXPECT_EQ(m.actual, expected | (1u << 17));
    }
}

// A diagnosed pass maps where its wrong words lie: a fault in the second
// 64th of the buffer marks that cell only, whatever the chunk and pattern.
TEST(SweepEngine, ErrorMapMarksOnlyTheCellOfTheFault)
{
    const std::uint64_t size = 16 * mib;  // a cell is 256 KiB
    for (std::uint64_t chunk : {size, 4 * mib, std::uint64_t{12288}}) {
        SCOPED_TRACE(chunk);
        SimulatedMemoryBackend backend({{5, true, size / 64, size / 64}});
        std::string error;
        ASSERT_TRUE(backend.allocate(size, error));
        SweepPlan plan = plan_of({core_patterns()[0], address_pattern()}, 1, false, false);
        plan.chunk_bytes = chunk;
        plan.diagnose = true;
        const SweepResult result = run(backend, plan);
        ASSERT_EQ(result.passes.size(), 2u);
        for (const PassResult& pass : result.passes) {
            EXPECT_GT(pass.mismatches, 0u) << pass.pattern_name;
            ErrorMap expected{};
            expected[1] = pass.mismatches;
            EXPECT_EQ(pass.error_map, expected) << pass.pattern_name;
        }
    }
}

// Each failing chunk is read a second time, without a rewrite, and each
// wrong word is classed by what it reads the second time.
TEST(SweepEngine, SecondReadClassesTheWrongWords)
{
    const std::uint64_t size = 16 * mib;
    const std::uint64_t fault_words = 1024;
    const struct {
        const char* what;
        FaultKind kind;
        bool diagnose;
        SecondReadCounts expected;  // per pass
    } cases[] = {
        {"stuck bit", FaultKind::Stuck, true, {fault_words, 0, 0}},
        {"flaky bit", FaultKind::Flaky, true, {0, fault_words, 0}},
        {"changing garbage", FaultKind::Changing, true, {0, 0, fault_words}},
        {"plan without diagnosis", FaultKind::Stuck, false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fault fault{9, false, 3 * mib, 4 * fault_words};
        fault.kind = c.kind;
        ScriptedBackend backend({fault});
        std::string error;
        ASSERT_TRUE(backend.allocate(size, error));
        // Bit 9 is 1 in both patterns, so a stuck-at-0 bit shows in both.
        SweepPlan plan = plan_of({core_patterns()[1], core_patterns()[2]}, 1, false, false);
        plan.chunk_bytes = 2 * mib;
        plan.diagnose = c.diagnose;
        const SweepResult result = run(backend, plan);
        ASSERT_EQ(result.passes.size(), 2u);
        for (const PassResult& pass : result.passes) {
            EXPECT_EQ(pass.mismatches, fault_words) << pass.pattern_name;
            EXPECT_EQ(pass.second_read.stored, c.expected.stored) << pass.pattern_name;
            EXPECT_EQ(pass.second_read.read_only, c.expected.read_only) << pass.pattern_name;
            EXPECT_EQ(pass.second_read.changing, c.expected.changing) << pass.pattern_name;
        }
        // One failing chunk of eight per pass is read again, and nothing is
        // written in between.
        EXPECT_EQ(backend.lengths(ScriptedBackend::Read).size(), c.diagnose ? 2u * 9 : 2u * 8);
        EXPECT_EQ(backend.lengths(ScriptedBackend::Write).size(), 0u);
    }
}

TEST(SweepEngine, SecondReadTakesAtMost64ChunksAndAnEighthOfTheBuffer)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t chunk;
        std::uint64_t chunks_read_again;
    };
    for (const Case& c : {Case{16 * mib, 128 * 1024, 16},  // an eighth of the buffer
                          Case{32 * mib, 16 * 1024, 64},   // 64 chunks
                          Case{4 * mib, 4 * mib, 1}}) {    // one chunk, larger than an eighth
        ScriptedBackend backend({{3, true, 0, 0}});  // every word of a pattern with bit 3 clear
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        SweepPlan plan = plan_of({core_patterns()[0]});
        plan.chunk_bytes = c.chunk;
        plan.diagnose = true;
        const SweepResult result = run(backend, plan);
        ASSERT_EQ(result.passes.size(), 1u);
        EXPECT_EQ(result.passes[0].mismatches, c.size / 4);
        EXPECT_EQ(result.passes[0].second_read.stored, c.chunks_read_again * c.chunk / 4) << c.size;
        // The complement check, as the run stops at this pass, covers the same chunks.
        EXPECT_EQ(result.passes[0].complement.bytes_verified, c.chunks_read_again * c.chunk) << c.size;
        EXPECT_EQ(backend.lengths(ScriptedBackend::Read).size(), c.size / c.chunk + 2 * c.chunks_read_again) << c.size;
    }
}

// A failing pass ends the run with its sweep, so that every pattern has
// been written and read once; keeping going runs the whole plan.
TEST(SweepEngine, FailingPassEndsTheRunWithItsSweep)
{
    struct Case {
        const char* what;
        int sweeps;
        bool stop_on_fail;
        std::size_t passes;
        const char* ended_by;
    };
    const Case cases[] = {
        {"three sweeps", 3, true, 4, "failing-sweep"},
        {"the last sweep", 1, true, 4, "plan"},
        {"keeping going", 3, false, 12, "plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBackend backend({{0, false, 0, 0}});  // only patterns with bit 0 set fail
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error));
        const SweepResult result = run(backend, plan_of(core_patterns(), c.sweeps, false, c.stop_on_fail));
        EXPECT_TRUE(result.completed);
        EXPECT_FALSE(result.aborted);
        EXPECT_STREQ(run_ended_by(result), c.ended_by);
        EXPECT_EQ(result.stopped_on_failure, std::string(c.ended_by) == "failing-sweep");
        ASSERT_EQ(result.passes.size(), c.passes);
        EXPECT_EQ(result.passes_done, static_cast<std::int32_t>(c.passes));
        EXPECT_EQ(result.bytes_verified, c.passes * 4 * mib);
        // Each failing pass of a run that stops on one checks with the complement.
        for (const PassResult& pass : result.passes)
            EXPECT_EQ(pass.complement.bytes_verified > 0, c.stop_on_fail && pass.mismatches > 0) << pass.pattern_name;
    }
}

// Two faults that different patterns show: each is a region of its own, from
// its first wrong word to its last, with its bits and the patterns that
// found it, on the host path as on the GPU's.
TEST(SweepEngine, EveryFaultIsARegionOfItsOwn)
{
    // Bit 20 stuck at 1 fails zeros and 0xAAAAAAAA; bit 5 stuck at 0 fails
    // ones and 0xAAAAAAAA.
    const std::vector<Fault> faults = {{20, true, 1 * mib, 4096}, {5, false, 3 * mib + 8192, 4096}};
    SimulatedMemoryBackend backend(faults);
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    SweepPlan plan = plan_of(core_patterns(), 3, true);
    plan.diagnose = true;
    plan.chunk_bytes = mib;
    const SweepResult result = run(backend, plan);
    EXPECT_STREQ(run_ended_by(result), "failing-sweep");
    ASSERT_EQ(result.regions.kept.size(), 2u);
    EXPECT_EQ(result.regions.more, 0u);
    const FaultRegion& high = result.regions.kept[0];
    EXPECT_EQ(high.first, 1 * mib);
    EXPECT_EQ(high.last, 1 * mib + 4092);
    EXPECT_EQ(high.bits, 1u << 20);
    EXPECT_EQ(high.words, 2 * 1024u);
    EXPECT_EQ(high.patterns, (std::vector<std::string>{"all zeros (0x00000000)", "checkerboard (0xAAAAAAAA)"}));
    const FaultRegion& low = result.regions.kept[1];
    EXPECT_EQ(low.first, 3 * mib + 8192);
    EXPECT_EQ(low.last, 3 * mib + 8192 + 4092);
    EXPECT_EQ(low.bits, 1u << 5);
    EXPECT_EQ(low.patterns, (std::vector<std::string>{"all ones (0xFFFFFFFF)", "checkerboard (0xAAAAAAAA)"}));
}

TEST(SweepEngine, StopRequests)
{
    enum When { BeforeRun, DuringAddressWrite, DuringFill, DuringReplicate, DuringVerify };
    struct Case {
        When when;
        std::size_t passes;      // recorded, including a partial one
        std::int32_t passes_done;
        std::uint64_t bytes_verified;
    };
    const Case cases[] = {
        {BeforeRun, 0, 0, 0},
        {DuringAddressWrite, 1, 1, 4 * mib},  // the first (constant) pass finished
        // A fill or copy always finishes; the pass it wrote verifies nothing
        // and is not recorded.
        {DuringFill, 0, 0, 0},
        {DuringReplicate, 0, 0, 0},
        {DuringVerify, 1, 0, 1 * mib},  // the partial pass counts, as in the pass table
    };
    for (const Case& c : cases) {
        ScriptedBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error));
        std::atomic<bool> stop{c.when == BeforeRun};
        backend.hook = [&](const ScriptedBackend::Call& call) {
            if (c.when == DuringAddressWrite && call.op == ScriptedBackend::Write)
                stop = true;
            if (c.when == DuringVerify && call.op == ScriptedBackend::Read)
                stop = true;
            if (c.when == DuringFill && call.op == ScriptedBackend::Fill)
                stop = true;
            if (c.when == DuringReplicate && call.op == ScriptedBackend::Replicate)
                stop = true;
            return true;
        };
        SweepPlan plan = plan_of({core_patterns()[0], address_pattern()});
        if (c.when == DuringVerify)
            plan.patterns = {address_pattern()};
        plan.replicate_pass = c.when == DuringReplicate;
        plan.chunk_bytes = 1 * mib;
        const SweepResult result = run(backend, plan, {}, &stop);
        EXPECT_TRUE(result.aborted) << c.when;
        EXPECT_FALSE(result.completed) << c.when;
        EXPECT_EQ(result.error, "") << c.when;
        EXPECT_EQ(result.passes.size(), c.passes) << c.when;
        EXPECT_EQ(result.passes_done, c.passes_done) << c.when;
        EXPECT_EQ(result.bytes_verified, c.bytes_verified) << c.when;
        if (c.when == DuringAddressWrite) {
            EXPECT_EQ(backend.lengths(ScriptedBackend::Write).size(), 1u) << "stops before the next chunk";
        }
        if (c.when == DuringVerify) {
            EXPECT_EQ(backend.lengths(ScriptedBackend::Read).size(), 1u) << "stops before the next chunk";
            EXPECT_EQ(result.passes[0].bytes_verified, 1 * mib);
        }
    }
}

TEST(SweepEngine, BackendFailures)
{
    // Two passes of 4 chunks each; the second pass meets the failure.
    struct Case {
        ScriptedBackend::Op op;
        int failing_call;  // counted per operation, from 1
        TestPattern pattern;
        const char* error;
        std::size_t passes;  // a read failure keeps the partial pass
        std::uint64_t bytes_verified;  // the sum of the passes'
    };
    const Case cases[] = {
        {ScriptedBackend::Fill, 2, core_patterns()[1], "scripted fill failure", 1, 4 * mib},
        {ScriptedBackend::Write, 1, address_pattern(), "scripted write failure", 1, 4 * mib},
        {ScriptedBackend::Replicate, 2, core_patterns()[1], "scripted replicate failure", 1, 4 * mib},
        {ScriptedBackend::Read, 6, core_patterns()[1], "scripted read failure", 2, 5 * mib},
    };
    for (const Case& c : cases) {
        ScriptedBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error));
        int seen = 0;
        backend.hook = [&](const ScriptedBackend::Call& call) { return call.op != c.op || ++seen != c.failing_call; };
        SweepPlan plan = plan_of({core_patterns()[0], c.pattern}, 1, true);
        plan.chunk_bytes = 1 * mib;
        const SweepResult result = run(backend, plan);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.completed) << c.error;
        EXPECT_FALSE(result.aborted) << c.error;
        EXPECT_EQ(result.passes_done, 1) << c.error;
        EXPECT_EQ(result.bytes_verified, c.bytes_verified) << c.error;
        ASSERT_EQ(result.passes.size(), c.passes) << c.error;
        if (c.passes == 2) {
            EXPECT_EQ(result.passes[1].bytes_verified, 1 * mib);
        }
    }
}

// A device allocation need not be a whole number of words. The chunk is
// then the whole odd-sized allocation; the host buffers must still hold it.
class OddSizedBackend : public ScriptedBackend {
public:
    std::uint64_t size() const override { return SimulatedMemoryBackend::size() - 2; }
};

TEST(SweepEngine, AllocationOfOddSizeIsVerifiedWithinItsBuffers)
{
    OddSizedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib + 8, error));
    const std::uint64_t size = backend.size();
    ASSERT_EQ(size % 4, 2u);
    const SweepResult result = run(backend, plan_of({core_patterns()[1], address_pattern()}, 1, true));
    EXPECT_TRUE(result.completed) << result.error;
    ASSERT_EQ(result.passes.size(), 2u);
    for (const PassResult& pass : result.passes) {
        EXPECT_EQ(pass.mismatches, 0u) << pass.pattern_name;
        EXPECT_EQ(pass.bytes_verified, size) << pass.pattern_name;
    }
    EXPECT_EQ(backend.lengths(ScriptedBackend::Read), (std::vector<std::uint64_t>{size, size}));
}

TEST(SweepEngine, EngineCanRunAgain)
{
    ScriptedBackend backend({{9, true, 0, 0}});
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    SweepEngine engine(&backend, nullptr, {});
    const SweepResult first = engine.run_sweep(plan_of(core_patterns(), 1, false, false));
    const SweepResult second = engine.run_sweep(plan_of(core_patterns(), 1, false, false));
    ASSERT_EQ(second.passes.size(), 4u);
    EXPECT_EQ(second.passes_done, first.passes_done);
    EXPECT_EQ(second.bytes_verified, first.bytes_verified);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(second.passes[i].mismatches, first.passes[i].mismatches);
}

// A simulated device with a screen of its own, whose kernel picked by
// `faults_at` fails as a kernel that faults on a GPU does: from then on
// every use of the device fails until recover_device starts it afresh, with
// what its memory held gone. It lends its read buffers, drops them when it
// starts afresh, and refuses reads into any other.
class FaultingDevice : public SimulatedMemoryBackend, public DeviceScreen {
public:
    struct Kernel {
        bool fill;
        std::uint64_t chunk;  // as prepared: proof_chunk_bytes during the proof
    };
    std::function<bool(const Kernel&)> faults_at;
    std::function<void()> on_recover;
    bool refuses_to_recover = false;
    bool fault_is_ecc = false;  // the kernel's fault is an uncorrectable ECC error
    std::string working_memory_fault;  // what clear_checked finds
    // Changes what collect reports, as a fault in the screen's memory would.
    std::function<void(ScreenFindings&)> spoil_findings;
    int recoveries = 0;
    int replications = 0;
    std::vector<std::vector<std::uint32_t>> lent;

    using SimulatedMemoryBackend::SimulatedMemoryBackend;

    DeviceScreen* device_screen() override { return size() != 0 ? this : nullptr; }
    bool fill(std::uint64_t offset, std::uint64_t words, std::uint32_t value, std::string& error) override
    {
        return usable(error) && SimulatedMemoryBackend::fill(offset, words, value, error);
    }
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override
    {
        return usable(error) && SimulatedMemoryBackend::write(offset, data, bytes, error);
    }
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override
    {
        return usable(error) && SimulatedMemoryBackend::read(offset, out, bytes, error);
    }
    bool replicate(std::string& error) override
    {
        ++replications;
        return usable(error) && SimulatedMemoryBackend::replicate(error);
    }
    bool open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                           std::string&) override
    {
        lent.assign(count, std::vector<std::uint32_t>(bytes / 4));
        for (auto& buffer : lent)
            buffers.push_back(buffer.data());
        return true;
    }
    void close_read_buffers() override { lent.clear(); }
    bool start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override
    {
        for (auto& buffer : lent) {
            if (buffer.data() == out)
                return read(offset, out, bytes, error);
        }
        error = "read into a buffer that is not lent";
        return false;
    }
    bool hardware_signal(HardwareSignal& signal) override
    {
        if (!broken || !fault_is_ecc)
            return false;
        signal.call = "cuLaunchKernel";
        signal.code = 214;
        signal.text = "kernel fault";
        return true;
    }
    bool recover_device(bool& memory_lost, std::string& error) override
    {
        ++recoveries;
        if (on_recover)
            on_recover();
        memory_lost = broken;
        if (!broken)
            return true;
        const std::uint64_t bytes = size();
        release();
        lent.clear();
        broken = false;
        if (refuses_to_recover) {
            error = "no fresh device";
            return false;
        }
        return allocate(bytes, error) && SimulatedMemoryBackend::fill(0, bytes / 4, 0xDEADBEEFu, error);
    }

    bool prepare(std::uint64_t chunk_bytes, std::string& error) override
    {
        chunk = chunk_bytes;
        return clear(error);
    }
    bool clear(std::string& error) override
    {
        found = ScreenFindings();
        return usable(error);
    }
    bool clear_checked(std::string& disagreement, std::string& error) override
    {
        disagreement = working_memory_fault;
        return clear(error);
    }
    bool screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern, std::string& error) override
    {
        std::vector<std::uint32_t> words(bytes / 4);
        if (!run_kernel(false, error) || !SimulatedMemoryBackend::read(offset, words.data(), bytes, error))
            return false;
        for (std::size_t j = 0; j < words.size(); ++j) {
            const std::uint64_t at = offset + 4 * j;
            const std::uint32_t wrong = words[j] ^ expected_word(pattern, at);
            if (wrong == 0)
                continue;
            ++found.mismatches;
            for (int bit = 0; bit < 32; ++bit) {
                if ((wrong >> bit) & 1u)
                    ++((words[j] >> bit) & 1u ? found.read_as_1 : found.read_as_0)[bit];
            }
            if (found.flagged_chunks.empty() || found.flagged_chunks.back() != at / chunk)
                found.flagged_chunks.push_back(at / chunk);
        }
        return true;
    }
    bool collect(ScreenFindings& findings, std::string& error) override
    {
        findings = found;
        if (spoil_findings)
            spoil_findings(findings);
        return usable(error);
    }
    bool fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error) override
    {
        std::vector<std::uint32_t> words(bytes / 4);
        for (std::size_t j = 0; j < words.size(); ++j)
            words[j] = static_cast<std::uint32_t>(offset / 4 + j);
        return run_kernel(true, error) && SimulatedMemoryBackend::write(offset, words.data(), bytes, error);
    }

private:
    bool usable(std::string& error)
    {
        if (broken)
            error = "device lost";
        return !broken;
    }
    bool run_kernel(bool fill, std::string& error)
    {
        if (!usable(error))
            return false;
        broken = faults_at && faults_at({fill, chunk});
        if (broken)
            error = "kernel fault";
        return !broken;
    }

    bool broken = false;
    std::uint64_t chunk = 1;
    ScreenFindings found;
};

// Zeros, the address pattern (which the device fills) and ones, each
// copied on the device when it can be.
SweepPlan screened_plan()
{
    SweepPlan plan = plan_of({core_patterns()[0], address_pattern(), core_patterns()[1]}, 1, true, false);
    plan.chunk_bytes = 1 * mib;
    return plan;
}

bool in_proof(const FaultingDevice::Kernel& kernel)
{
    return kernel.chunk == proof_chunk_bytes;
}

// A kernel that faults on the device takes the device's memory with it: the
// device starts afresh, and the engine writes the pass's pattern again (and
// copies it again) before the host verifies it, through read buffers lent
// anew. A pass verified on memory left as the fresh device had it would
// show every word wrong.
TEST(SweepEngine, KernelFaultOnTheDeviceRewritesThePassForTheHost)
{
    struct Case {
        const char* name;
        std::function<bool(const FaultingDevice::Kernel&)> faults_at;
        const char* verified_on;
        const char* reason;
        int replications;
    };
    int screens = 0;
    const Case cases[] = {
        {"first kernel of the proof", in_proof, "host", "verifying on the host: a GPU kernel failed: kernel fault", 2},
        {"fill kernel of the address pass", [](const FaultingDevice::Kernel& k) { return k.fill && !in_proof(k); },
         "GPU, then host", "verifying on the host: the GPU fill kernel failed: kernel fault", 2},
        {"screen of the last pass, which copies",
         [&screens](const FaultingDevice::Kernel& k) { return !k.fill && !in_proof(k) && ++screens == 3; },
         "GPU, then host", "verifying on the host: the GPU verify kernel failed: kernel fault", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultingDevice device;
        std::string error;
        ASSERT_TRUE(device.allocate(4 * mib, error));
        device.faults_at = c.faults_at;
        Recorder recorder;
        const SweepResult result = run(device, screened_plan(), recorder.callbacks());
        EXPECT_TRUE(result.completed) << result.error;
        EXPECT_EQ(result.passes_done, 3);
        for (const PassResult& pass : result.passes)
            EXPECT_EQ(pass.mismatches, 0u) << pass.pattern_name;
        EXPECT_EQ(result.verified_on, c.verified_on);
        std::vector<std::string> host_lines;
        for (const std::string& line : recorder.starting_with("detail:verifying on the host"))
            host_lines.push_back("verifying on the host" + line);
        EXPECT_EQ(host_lines, std::vector<std::string>{c.reason});
        EXPECT_EQ(device.recoveries, 1);
        EXPECT_EQ(device.replications, c.replications);
    }
}

// A device that cannot start afresh ends the run with the reason, holding
// nothing; a stop during the recovery ends it as a stop. Either way the
// host verified nothing after the GPU: "Verified on" does not say it did.
TEST(SweepEngine, RecoveryThatFailsOrIsStopped)
{
    struct Case {
        const char* name;
        bool in_proof;  // else in the last pass's screen
        bool refuses;
        const char* error;
        bool aborted;
        std::int32_t passes_done;
        const char* verified_on;
    };
    const Case cases[] = {
        {"refused in a pass", false, true, "the GPU could not be started afresh after its kernel failed: no fresh device",
         false, 2, "GPU"},
        {"refused in the proof", true, true,
         "the GPU could not be started afresh after its kernel failed: no fresh device", false, 0, "host"},
        {"stopped in a pass", false, false, "", true, 2, "GPU"},
        {"stopped in the proof", true, false, "", true, 0, "host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultingDevice device;
        std::string error;
        ASSERT_TRUE(device.allocate(4 * mib, error));
        int screens = 0;
        device.faults_at = [&](const FaultingDevice::Kernel& k) {
            return c.in_proof ? in_proof(k) : !k.fill && !in_proof(k) && ++screens == 3;
        };
        device.refuses_to_recover = c.refuses;
        std::atomic<bool> stop{false};
        device.on_recover = [&stop] { stop = true; };
        const SweepResult result = run(device, screened_plan(), {}, c.refuses ? nullptr : &stop);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.aborted, c.aborted);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.passes_done, c.passes_done);
        EXPECT_EQ(result.verified_on, c.verified_on);
        for (const PassResult& pass : result.passes)
            EXPECT_EQ(pass.mismatches, 0u) << pass.pattern_name;
        EXPECT_EQ(device.recoveries, 1);
        if (c.refuses) {
            EXPECT_EQ(device.size(), 0u);
            EXPECT_TRUE(device.lent.empty());
        }
    }
}

// An uncorrectable ECC error met by a kernel is a finding about the card,
// not a kernel fault to recover from: the run ends there, failed, and no
// restart lets a later read-back pass memory the driver may have retired.
TEST(SweepEngine, EccErrorOfAKernelEndsTheRunWithoutARestart)
{
    struct Case {
        const char* name;
        bool in_proof;
        const char* stage;
        std::int32_t passes_done;
    };
    const Case cases[] = {
        {"in the proof", true, "proving the GPU screen", 0},
        {"in the screen of the last pass", false, "verifying on the GPU", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultingDevice device;
        std::string error;
        ASSERT_TRUE(device.allocate(4 * mib, error));
        device.fault_is_ecc = true;
        int screens = 0;
        device.faults_at = [&](const FaultingDevice::Kernel& k) {
            return c.in_proof ? in_proof(k) : !k.fill && !in_proof(k) && ++screens == 3;
        };
        const SweepResult result = run(device, screened_plan());
        EXPECT_EQ(verdict(result), Verdict::Fail);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.passes_done, c.passes_done);
        EXPECT_EQ(device.recoveries, 0);
        ASSERT_EQ(result.hardware_faults.size(), 1u);
        EXPECT_EQ(result.hardware_faults[0].stage, c.stage);
        EXPECT_EQ(result.hardware_faults[0].pass, c.passes_done + 1);
        EXPECT_EQ(result.hardware_faults[0].end, 4 * mib);
        EXPECT_EQ(result.hardware_faults[0].call, "cuLaunchKernel");
    }
}

// The screen's own bookkeeping lives in device memory too. When its working
// memory does not hold what was written, or its findings disagree with
// themselves or with the host's reading of the flagged chunks, the pass is
// verified on the host, which says why, and the run reports what the host
// path alone would have, and what the GPU counted beyond it.
TEST(SweepEngine, ScreenThatDisagreesHandsThePassToTheHost)
{
    struct Case {
        const char* name;
        std::string working_memory_fault;
        std::function<void(ScreenFindings&)> spoil;
        const char* reason;
        std::uint64_t gpu_only;  // words of each failing pass the GPU counted beyond the host
    };
    const Case cases[] = {
        {"working memory", "word 130 of 272 read 0xFFFFFFFE after 0xFFFFFFFF was written", nullptr,
         "the GPU's counters and flags did not hold what was written: word 130 of 272 read 0xFFFFFFFE after "
         "0xFFFFFFFF was written",
         0},
        {"a flag lost", "", [](ScreenFindings& f) { f.flagged_chunks.clear(); },
         "the GPU counted 1024 wrong words but flagged no chunk", 0},
        {"a word counted twice", "",
         [](ScreenFindings& f) {
             ++f.mismatches;
             ++f.read_as_1[20];
         },
         "the host found 1024 wrong words in the flagged chunks, the GPU counted 1025", 1},
    };
    // Bit 20 stuck at 1 fails the zeros and the address pass, not the ones.
    const std::vector<Fault> faults = {{20, true, 1 * mib + 4096, 4096}};
    SimulatedMemoryBackend host_only(faults);
    std::string error;
    ASSERT_TRUE(host_only.allocate(4 * mib, error));
    SweepPlan plan = screened_plan();
    plan.diagnose = true;
    const SweepResult expected = run(host_only, plan);
    ASSERT_EQ(expected.passes.size(), 3u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultingDevice device(faults);
        ASSERT_TRUE(device.allocate(4 * mib, error));
        device.working_memory_fault = c.working_memory_fault;
        Recorder recorder;
        SweepCallbacks callbacks = recorder.callbacks();
        callbacks.on_detail = [&](const std::string& text) {
            recorder.events.push_back("detail:" + text);
            // The proof runs on a sound screen; the failing passes after it do not.
            if (text.rfind("verifying on the GPU", 0) == 0 && c.spoil)
                device.spoil_findings = [&c](ScreenFindings& f) {
                    if (f.mismatches > 0)
                        c.spoil(f);
                };
        };
        const SweepResult result = run(device, plan, callbacks);
        EXPECT_TRUE(result.completed) << result.error;
        const std::size_t host_passes = c.working_memory_fault.empty() ? 2 : 3;
        EXPECT_EQ(recorder.starting_with("detail:verifying this pass on the host: "),
                  std::vector<std::string>(host_passes, c.reason));
        ASSERT_EQ(result.passes.size(), expected.passes.size());
        for (std::size_t p = 0; p < result.passes.size(); ++p) {
            const PassResult& got = result.passes[p];
            const PassResult& want = expected.passes[p];
            const std::uint64_t gpu_only = want.mismatches > 0 ? c.gpu_only : 0;
            EXPECT_EQ(got.screen_only.mismatches, gpu_only) << p;
            EXPECT_EQ(got.mismatches, want.mismatches + gpu_only) << p;
            EXPECT_EQ(got.bytes_verified, want.bytes_verified) << p;
            EXPECT_EQ(got.number, static_cast<std::int32_t>(p + 1)) << "a pass the host takes over keeps its number";
            ASSERT_EQ(got.first_mismatches.size(), want.first_mismatches.size()) << p;
            for (std::size_t i = 0; i < got.first_mismatches.size(); ++i)
                EXPECT_EQ(got.first_mismatches[i].offset, want.first_mismatches[i].offset) << p;
            ASSERT_EQ(got.bit_counts.size(), want.bit_counts.size()) << p;
            for (std::size_t i = 0; i < got.bit_counts.size(); ++i)
                EXPECT_EQ(got.bit_counts[i].count, want.bit_counts[i].count + gpu_only) << p;
            EXPECT_EQ(got.second_read.stored, want.second_read.stored) << p;
        }
        EXPECT_EQ(result.verified_on, c.working_memory_fault.empty() ? "GPU" : "host");
    }
}

// A word the GPU's kernel read wrong once, on memory the host then reads
// right: the card misbehaved, so the run fails as a host read that saw the
// same word wrong once would, and the bit is unstable.
TEST(SweepEngine, AWordOnlyTheGpuReadWrongStillFailsTheRun)
{
    FaultingDevice device(std::vector<Fault>{});
    std::string error;
    ASSERT_TRUE(device.allocate(4 * mib, error));
    SweepPlan plan = screened_plan();
    plan.diagnose = true;
    SweepCallbacks callbacks;
    bool misread = false;
    callbacks.on_detail = [&](const std::string& text) {
        if (text.rfind("verifying on the GPU", 0) == 0)
            device.spoil_findings = [&misread](ScreenFindings& f) {
                if (misread)
                    return;
                misread = true;
                f.mismatches = 1;
                f.read_as_0[7] = 1;
                f.flagged_chunks = {2};
            };
    };
    const SweepResult result = run(device, plan, callbacks);
    ASSERT_TRUE(misread);
    EXPECT_EQ(verdict(result), Verdict::Fail);
    ASSERT_EQ(result.passes.size(), 3u);
    EXPECT_EQ(total_mismatches(result), 1u);
    EXPECT_EQ(result.passes[0].mismatches, 1u);
    EXPECT_EQ(result.passes[0].screen_only.disagreement,
              "the host found 0 wrong words in the flagged chunks, the GPU counted 1");
    const ResultAnalysis analysis = analyse(result);
    EXPECT_EQ(analysis.screen_only.bits, 1u << 7);
    ASSERT_EQ(analysis.bit_verdicts.size(), 1u);
    EXPECT_EQ(analysis.bit_verdicts[0].bit, 7);
    EXPECT_EQ(analysis.bit_verdicts[0].count_0, 1u);
    EXPECT_STREQ(bit_class(analysis.bit_verdicts[0]), "unstable");
}

// A clock that moves only when told to, or by a fixed step on every reading.
struct TestClock {
    static std::uint64_t now_ms;
    static std::uint64_t step_ms;
    static std::uint64_t tick()
    {
        now_ms += step_ms;
        return now_ms;
    }
};
std::uint64_t TestClock::now_ms = 0;
std::uint64_t TestClock::step_ms = 0;

class SweepTiming : public ::testing::Test {
protected:
    SweepTiming()
    {
        TestClock::now_ms = 100000;
        TestClock::step_ms = 0;
        set_test_clock(TestClock::tick);
    }
    ~SweepTiming() override { set_test_clock(nullptr); }
};

TEST_F(SweepTiming, HeatSoakRepeatsSweepsUntilTheDurationHasPassed)
{
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    SweepPlan plan = plan_of(core_patterns(), 1, true);
    plan.duration_seconds = 5;
    Recorder recorder;
    SweepCallbacks callbacks = recorder.callbacks();
    callbacks.on_status = [&](const std::string& text) {
        recorder.events.push_back("status:" + text);
        TestClock::now_ms += 1000;  // each pass takes a second
    };
    const SweepResult result = run(backend, plan, callbacks);
    // 4 s after the first sweep: go on; 8 s after the second: done.
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.passes_done, 8);
    EXPECT_EQ(result.passes.back().sweep, 2);
    EXPECT_DOUBLE_EQ(result.elapsed_seconds, 8.0);
    const std::vector<std::string> status = recorder.starting_with("status:");
    ASSERT_EQ(status.size(), 8u);
    EXPECT_EQ(status[4], "pass 5, sweep 2  all zeros (0x00000000)");
}

TEST_F(SweepTiming, StageTimesAndRates)
{
    TestClock::step_ms = 250;  // every reading of the clock is a quarter second later
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    Recorder recorder;
    const SweepResult result = run(backend, plan_of({core_patterns()[0]}, 1, true), recorder.callbacks());
    const std::vector<std::string> details = recorder.starting_with("detail:");
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0], "wrote 4.00 MiB in 0.25 s (16.00 MiB/s)");
    EXPECT_EQ(details[1], "device-side copy of 2.00 MiB in 0.25 s (8.00 MiB/s)");
    ASSERT_EQ(result.passes.size(), 1u);
    EXPECT_DOUBLE_EQ(result.passes[0].write_seconds, 0.25);
    EXPECT_DOUBLE_EQ(result.passes[0].replicate_seconds, 0.25);
    EXPECT_DOUBLE_EQ(result.passes[0].verify_seconds, 0.25);
    EXPECT_GT(result.elapsed_seconds, 0.75);
}

TEST_F(SweepTiming, StopBeforeTheRunStillMeasuresElapsedTime)
{
    TestClock::step_ms = 250;
    ScriptedBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    const std::atomic<bool> stop{true};
    const SweepResult result = run(backend, plan_of(core_patterns()), {}, &stop);
    EXPECT_TRUE(result.aborted);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.passes.empty());
    EXPECT_DOUBLE_EQ(result.elapsed_seconds, 0.25);
}

TEST(RecordMismatch, KeepsBoundedStatistics)
{
    PassResult pass;
    // 40 words with 40 distinct masks: the 32 single bits, then 0x3, 0x6, ...
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t mask = i < 32 ? (1u << i) : (0x3u << (i - 32));
        record_mismatch(pass, 4ull * i, 0, mask);
    }
    EXPECT_EQ(pass.mismatches, 40u);
    ASSERT_EQ(pass.first_mismatches.size(), 12u);
    EXPECT_EQ(pass.first_mismatches[11].offset, 44u);
    ASSERT_EQ(pass.xor_masks.size(), 32u) << "a 33rd distinct mask is not kept";
    EXPECT_EQ(pass.xor_masks[31].mask, 0x80000000u);
    // The dropped masks still count per bit: bits 0..8 were hit twice.
    std::uint64_t bit0 = 0;
    for (const BitCount& c : pass.bit_counts) {
        if (c.bit == 0 && c.value == 1)
            bit0 = c.count;
    }
    EXPECT_EQ(bit0, 2u);

    record_mismatch(pass, 0, 0, 1);  // a known mask is still counted
    EXPECT_EQ(pass.xor_masks[0].count, 2u);
}

TEST(RecordMismatch, BitCountsFollowTheLevelReadInFirstSeenOrder)
{
    PassResult pass;
    record_mismatch(pass, 0, 0x00000001u, 0x00000100u);  // bit 0 read 0, bit 8 read 1
    record_mismatch(pass, 4, 0x00000100u, 0x00000000u);  // bit 8 read 0
    record_mismatch(pass, 8, 0x00000000u, 0x00000100u);  // bit 8 read 1 again
    ASSERT_EQ(pass.bit_counts.size(), 3u);
    const BitCount expected[] = {{0, 0, 1}, {8, 1, 2}, {8, 0, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pass.bit_counts[i].bit, expected[i].bit) << i;
        EXPECT_EQ(pass.bit_counts[i].value, expected[i].value) << i;
        EXPECT_EQ(pass.bit_counts[i].count, expected[i].count) << i;
    }
}

TEST(RecordMismatch, EveryBitWrongBothWaysStaysAt64Entries)
{
    PassResult pass;
    record_mismatch(pass, 0, 0x00000000u, 0xFFFFFFFFu);
    record_mismatch(pass, 4, 0xFFFFFFFFu, 0x00000000u);
    EXPECT_EQ(pass.bit_counts.size(), 64u);
}

}  // namespace
