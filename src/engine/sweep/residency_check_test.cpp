#include "engine/sweep/residency_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/test_support/simulated_backend.h"
#include "engine/test_support/spilled_backend.h"
#include "engine/sweep/sweep_engine.h"
#include "platform/system_family.h"

namespace {

const std::uint64_t mib = 1ull << 20;

const double link_rate = 16e9;  // bytes per second


std::uint64_t sum_of(const std::vector<ByteRange>& ranges)
{
    std::uint64_t bytes = 0;
    for (const ByteRange& range : ranges)
        bytes += range.bytes;
    return bytes;
}

}  // namespace

TEST(ResidencyCheck, SlowSlicesAgainstTheRestAndTheLink)
{
    struct Case {
        const char* name;
        std::vector<double> per_byte;
        double link;  // bytes per second; 0: not measured
        std::vector<bool> slow;
    };
    const Case cases[] = {
        {"all alike", {1, 1, 1, 1, 1, 1, 1, 1}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a spilled tail", {1, 1.1, 0.9, 1, 1, 1, 12, 12}, 0, {0, 0, 0, 0, 0, 0, 1, 1}},
        // The median is the link's speed here, yet the spill is named.
        {"most of it spilled", {1, 1, 1, 12, 12, 12, 12, 12}, 0, {0, 0, 0, 1, 1, 1, 1, 1}},
        {"uneven VRAM is not a spill", {1, 2, 3, 3.5, 1, 2, 1, 3.9}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // One slice served from a cache does not make the rest look slow.
        {"one fast outlier", {0.1, 1, 1, 1, 1, 1, 1, 1}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a single slice", {5}, 0, {0}},
        // The fastest quarter is system memory too: only the link tells.
        {"seven eighths at the link's rate", {1, 12, 12, 12, 12, 12, 12, 12}, 1.0 / 12, {0, 1, 1, 1, 1, 1, 1, 1}},
        {"all at the link's rate", {12, 12, 12, 12}, 1.0 / 12, {1, 1, 1, 1}},
        {"a single slice at the link's rate", {12}, 1.0 / 12, {1}},
        // The bound is three times the link's rate: 0.75 bytes a second here.
        {"VRAM just faster than the bound", {1.3, 1.3, 1.3, 1.3}, 0.25, {0, 0, 0, 0}},
        {"just slower than the bound", {1.34, 1.34, 1.34, 1.34}, 0.25, {1, 1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_slow_slices(c.per_byte, c.link, slow_slice_factor), c.slow) << c.name;
    // Timed by waiting, a slice a busy host made look 12 times slower is
    // not named; one 20 times slower is.
    EXPECT_EQ(find_slow_slices({1, 1, 1, 12, 20, 1, 1, 1}, 0, slow_by_waiting_factor),
              std::vector<bool>({0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ResidencyCheck, NamesTheSpilledTailToWithinOneSlice)
{
    // 1 GiB with 256 MiB past the VRAM's end, a slice boundary not on it.
    const std::uint64_t size = 1024 * mib;
    SpilledBackend backend(size - 256 * mib - 1 * mib, link_rate);
    std::string error;
    ASSERT_TRUE(backend.allocate(size, error)) << error;
    ASSERT_TRUE(backend.fill(0, size / 4, 0x55555555, error));

    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0x55555555, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_FALSE(check.timed_by_waiting);
    EXPECT_DOUBLE_EQ(check.link_bytes_per_second, link_rate);
    EXPECT_EQ(check.slice_bytes, 4 * mib);
    EXPECT_EQ(check.slices, 256u);
    // The slice that holds the VRAM's end is mostly host-backed too.
    EXPECT_EQ(check.not_vram_bytes, 260 * mib);
    ASSERT_EQ(check.not_vram.size(), 1u);
    EXPECT_EQ(check.not_vram[0].offset, size - 260 * mib);
    EXPECT_EQ(sum_of(check.not_vram), check.not_vram_bytes);

    // The fills wrote what the memory held.
    for (std::uint32_t value : backend.fill_values)
        ASSERT_EQ(value, 0x55555555u);
}

// However much of the buffer is host-backed, all of that is named, the
// fastest quarter of the slices being system memory too.
TEST(ResidencyCheck, MostlyHostBackedBuffersAreNamed)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t vram;
    };
    const Case cases[] = {{360 * mib, 60 * mib}, {1000 * mib, 200 * mib}, {64 * mib, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size / mib) + " MiB, VRAM " + std::to_string(c.vram / mib) + " MiB");
        SpilledBackend backend(c.vram, link_rate);
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        ResidencyCheck check;
        ByteRange at;
        ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
        EXPECT_GE(check.not_vram_bytes, c.size - c.vram);
        EXPECT_LE(check.not_vram_bytes, c.size - c.vram + check.slice_bytes);
        ASSERT_EQ(check.not_vram.size(), 1u);
        EXPECT_EQ(check.not_vram[0].offset + check.not_vram[0].bytes, c.size);
    }
}

// A software device or an integrated GPU serves all of its memory at the
// host's speed, which is what it is: nothing is named, everything counts.
TEST(ResidencyCheck, MemoryThatIsTheHostsIsTimedOnceAndNotJudged)
{
    SpilledBackend backend(16 * mib, link_rate);
    backend.host_memory = "an integrated GPU's memory is the host's";
    std::string error;
    ASSERT_TRUE(backend.allocate(256 * mib, error));
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_EQ(check.not_judged, backend.host_memory);
    EXPECT_EQ(check.not_vram_bytes, 0u);
    EXPECT_TRUE(check.not_vram.empty());
    EXPECT_EQ(backend.timings, 64);
    EXPECT_EQ(vram_bytes_verified(check, 4 * 256 * mib, 4), 4 * 256 * mib);
    EXPECT_EQ(residency_detail(check), "timed device fills of 64 slices of 4.00 MiB: not judged - an integrated "
                                       "GPU's memory is the host's, so the speed of a fill cannot tell VRAM from "
                                       "system memory");
}

TEST(ResidencyCheck, ASliceIsNamedOnlyWhenItIsSlowEveryTime)
{
    SpilledBackend backend(~0ull, link_rate);
    // One slice meets a busy host once, one twice, one at every timing.
    backend.busy_host = {{0, 1}, {4 * mib, 2}, {8 * mib, 4}};
    std::string error;
    ASSERT_TRUE(backend.allocate(256 * mib, error));
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_EQ(check.not_vram_bytes, 4 * mib);
    ASSERT_EQ(check.not_vram.size(), 1u);
    EXPECT_EQ(check.not_vram[0].offset, 8 * mib);
    // Slow-looking slices are timed again, in rounds, until they look fast,
    // at most 4 times in all: 3 slices in the first round, 2, then 1.
    EXPECT_EQ(backend.timings, 64 + 3 + 2 + 1);
    EXPECT_EQ(backend.fills, 64u + 3 + 2 + 1);
}

// Timed by waiting, every timing of a VRAM slice ends late by the host's
// delay in noticing: a retimed slice is filled over and over before the
// host looks, so that the delay shrinks beside the fills' time.
TEST(ResidencyCheck, TimedByWaitingARetimedSliceIsFilledLongerThanTheHostIsLate)
{
    SpilledBackend backend(~0ull, link_rate);
    backend.by_waiting = true;
    backend.busy_host = {{0, 2}, {4 * mib, 3}};
    std::string error;
    ASSERT_TRUE(backend.allocate(64 * mib, error));
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.timed_by_waiting);
    EXPECT_EQ(check.not_vram_bytes, 0u);
    // 4 MiB at 1 TB/s takes 4.2 us. Late by 2 ms, a slice is then filled
    // 10 times, then 98: each time for about 20 ms at the fastest one fill
    // of it has taken so far. Late by 2 ms over 98 fills, the slice that is
    // late a third time looks 6 times slower, not far slower.
    EXPECT_EQ(backend.timings, 16 + 2 + 2);
    EXPECT_EQ(backend.fills, 16u + 2 * 10 + 2 * 98);
    EXPECT_EQ(residency_detail(check), "timed device fills of 16 slices of 4.00 MiB by waiting for them (the driver "
                                       "has no events: a weaker check): every slice was served at the speed of VRAM");
}

TEST(ResidencyCheck, LastSliceTakesTheRestAndTinyBuffersAreOneSlice)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t slice;
        std::uint64_t slices;
    };
    const Case cases[] = {
        {4 * mib, 4 * mib, 1},
        {10 * mib + 12, 4 * mib, 2},  // 4 MiB and 6 MiB + 12
        {2048 * mib + 4096, 8 * mib, 256},
    };
    for (const Case& c : cases) {
        SpilledBackend backend(~0ull, link_rate);
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        ResidencyCheck check;
        ByteRange at;
        ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
        EXPECT_EQ(check.slice_bytes, c.slice) << c.size;
        EXPECT_EQ(check.slices, c.slices) << c.size;
        EXPECT_EQ(backend.timings, static_cast<int>(c.slices)) << c.size;
    }
}

TEST(ResidencyCheck, BackendsThatCannotTimeFailingFillsAndStops)
{
    std::string error;
    ResidencyCheck check;
    ByteRange at;

    SimulatedMemoryBackend untimed;
    ASSERT_TRUE(untimed.allocate(4 * mib, error));
    EXPECT_TRUE(check_residency(untimed, 0, nullptr, check, at, error));
    EXPECT_FALSE(check.ran);

    SpilledBackend failing(~0ull, link_rate);
    failing.fail_at_call = 5;
    ASSERT_TRUE(failing.allocate(64 * mib, error));
    EXPECT_FALSE(check_residency(failing, 0, nullptr, check, at, error));
    EXPECT_EQ(error, "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)");
    EXPECT_EQ(at.offset, 16 * mib);
    EXPECT_EQ(at.bytes, 4 * mib);

    // A stop during a round of timings is seen before the next round.
    std::atomic<bool> stop{false};
    SpilledBackend stopped(~0ull, link_rate);
    stopped.stop = &stop;
    stopped.stop_at_call = 2;
    stopped.busy_host = {{0, 1}};
    ASSERT_TRUE(stopped.allocate(64 * mib, error));
    error.clear();
    EXPECT_FALSE(check_residency(stopped, 0, &stop, check, at, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(stopped.timings, 16);
}

// Memory the driver moves out of VRAM during a heat soak is named when the
// next sweep starts; memory that is the host's is not checked again.
// A sweep checks again only while the checks have taken no more than their
// share of the soak, and never memory that is the host's.
TEST(ResidencyCheck, ChecksAgainWithinTheirShareOfTheSoak)
{
    ResidencyCheck check;
    check.ran = true;
    check.seconds = 1.0;
    const double share = SweepPlan().recheck_share;
    EXPECT_TRUE(recheck_due(check, 1.0 / share, share));
    EXPECT_FALSE(recheck_due(check, 0.9 / share, share));
    check.not_judged = "a software device's memory is the host's";
    EXPECT_FALSE(recheck_due(check, 1000, share));
    EXPECT_FALSE(recheck_due(ResidencyCheck{}, 1000, share)) << "no first check";
}

TEST(ResidencyCheck, AHeatSoakChecksAgainAtEachSweepsStart)
{
    for (bool host_memory : {false, true}) {
        SCOPED_TRACE(host_memory ? "the host's memory" : "a card's");
        const std::uint64_t size = 256 * mib;
        SpilledBackend backend(~0ull, link_rate);
        if (host_memory)
            backend.host_memory = "a software device's memory is the host's";
        std::string error;
        ASSERT_TRUE(backend.allocate(size, error));
        SweepPlan plan;
        plan.patterns = {{"all zeros", Constant, 0, 0}};
        plan.duration_seconds = 1e9;  // a soak, ended by the stop below
        plan.recheck_share = 1e9;     // a check at every sweep's start, however long the sweeps
        std::atomic<bool> stop{false};
        std::vector<std::string> details;
        int passes = 0;
        SweepCallbacks callbacks;
        callbacks.on_detail = [&](const std::string& line) { details.push_back(line); };
        callbacks.on_pass_verified = [&](std::uint64_t) {
            if (++passes == 1)
                backend.vram_end = size - 64 * mib;  // evicted during the first sweep
            if (passes == 3)
                stop = true;
        };
        SweepEngine engine(&backend, &stop, callbacks);
        const SweepResult result = engine.run_sweep(plan);

        EXPECT_EQ(result.passes.size(), 3u);
        EXPECT_EQ(result.residency.checks, host_memory ? 1 : 3);
        EXPECT_GE(result.residency.seconds, 0.0);
        const std::uint64_t named = host_memory ? 0 : 64 * mib;
        EXPECT_EQ(result.residency.not_vram_bytes, named);
        if (host_memory)
            continue;
        ASSERT_EQ(result.residency.not_vram.size(), 1u);
        EXPECT_EQ(result.residency.not_vram[0].offset, size - 64 * mib);
        auto said = [&](const std::string& text) {
            for (const std::string& line : details)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(said("residency again at the start of sweep 2 (")) << details.size();
        EXPECT_TRUE(said("): 64.00 MiB more served far slower than VRAM - not VRAM"));
        EXPECT_TRUE(said("residency again at the start of sweep 3 ("));
        EXPECT_TRUE(said("): nothing more served far slower than VRAM"));
    }
}

// A call that fails in the check names the check and the slice it timed,
// not the fill before it; so does a fault the hardware signalled.
TEST(ResidencyCheck, AFailureInTheCheckNamesItsStageAndSlice)
{
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "signalled by the hardware" : "a failing call");
        SpilledBackend backend(~0ull, link_rate);
        backend.fail_at_call = 3;
        backend.signals_faults = signalled;
        std::string error;
        ASSERT_TRUE(backend.allocate(64 * mib, error));
        SweepPlan plan;
        plan.patterns = {{"all zeros", Constant, 0, 0}};
        SweepEngine engine(&backend, nullptr, SweepCallbacks());
        const SweepResult result = engine.run_sweep(plan);

        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.passes.empty());
        const std::string line = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        if (!signalled) {
            EXPECT_EQ(result.error, "checking residency, offsets 0x0000000000800000 to 0x0000000000C00000: " + line);
            continue;
        }
        EXPECT_TRUE(result.error.empty());
        ASSERT_EQ(result.hardware_faults.size(), 1u);
        const HardwareFault& fault = result.hardware_faults[0];
        EXPECT_EQ(fault.stage, "checking residency");
        EXPECT_EQ(fault.pass, 1);
        EXPECT_TRUE(fault.has_offsets);
        EXPECT_EQ(fault.first, 8 * mib);
        EXPECT_EQ(fault.end, 12 * mib);
        EXPECT_EQ(describe_hardware_fault(fault),
                  "uncorrectable ECC error while checking residency in pass 1 (all zeros), offsets 0x0000000000800000 "
                  "to 0x0000000000C00000: " + line);
    }
}
