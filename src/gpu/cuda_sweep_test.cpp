// The sweep engine on the CUDA path: a stuck bit on the fake card must come
// out exactly as the same fault does on the simulated backend.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/simulated_backend.h"
#include "engine/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_backend.h"
#include "gpu/fake_cuda_fixture.h"

namespace {

// Everything a sweep found, timings aside.
std::string findings(const SweepResult& result)
{
    std::ostringstream out;
    out << "completed=" << result.completed << " aborted=" << result.aborted
        << " stopped=" << result.stopped_on_failure << " error=" << result.error
        << " verified=" << result.bytes_verified << " passes=" << result.passes_done << "\n";
    for (const PassResult& pass : result.passes) {
        out << pass.pattern_name << " value=" << pass.value << " sweep=" << pass.sweep
            << " verified=" << pass.bytes_verified << " mismatches=" << pass.mismatches << "\n";
        for (const Mismatch& m : pass.first_mismatches) {
            out << "  at " << m.offset << " " << m.expected << " " << m.actual << "\n";
        }
        for (const MaskCount& m : pass.xor_masks) out << "  mask " << m.mask << " x" << m.count << "\n";
        for (const BitCount& b : pass.bit_counts) out << "  bit " << b.bit << "=" << b.value << " x" << b.count << "\n";
    }
    return out.str();
}

using CudaSweepTest = FakeCudaTest;

TEST_F(CudaSweepTest, StuckBitsFoundAsOnTheSimulatedBackend)
{
    constexpr std::uint64_t bytes = 4u << 20;
    const std::vector<Fault> faults = {
        {20, false, 1u << 20, 4096},  // held at 0 over 1024 words
        {7, true, 3u << 20, 0},       // held at 1 from 3 MiB to the end
    };
    std::ostringstream settings;
    settings << one_fake_device;
    for (const Fault& fault : faults) {
        settings << "stuck_bit = " << fault.bit << " " << fault.value << " " << fault.offset << " " << fault.length
                 << "\n";
    }
    load_fake(settings.str());

    SweepPlan plan;
    plan.patterns = extended_patterns();
    plan.replicate_pass = true;
    plan.chunk_bytes = 1u << 20;
    plan.stop_on_failing_pass = false;

    std::string error;
    SimulatedMemoryBackend simulated(faults);
    ASSERT_TRUE(simulated.allocate(bytes, error)) << error;
    const SweepResult expected = SweepEngine(&simulated, nullptr, SweepCallbacks()).run_sweep(plan);

    SweepResult actual;
    {
        CudaMemoryBackend cuda(driver, 0);
        ASSERT_TRUE(cuda.allocate(bytes, error)) << error;
        actual = SweepEngine(&cuda, nullptr, SweepCallbacks()).run_sweep(plan);
    }
    ASSERT_FALSE(expected.passes.empty());
    EXPECT_GT(expected.passes[0].mismatches, 0u);
    EXPECT_EQ(findings(actual), findings(expected));
}

}  // namespace
