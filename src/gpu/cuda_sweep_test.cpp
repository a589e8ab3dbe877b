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

const std::vector<Fault> stuck_bits = {
    {20, false, 1u << 20, 4096},  // held at 0 over 1024 words
    {7, true, 3u << 20, 0},       // held at 1 from 3 MiB to the end
};

std::string fault_settings(const std::vector<Fault>& faults)
{
    std::ostringstream settings;
    settings << one_fake_device;
    for (const Fault& fault : faults) {
        settings << "stuck_bit = " << fault.bit << " " << fault.value << " " << fault.offset << " " << fault.length
                 << "\n";
    }
    return settings.str();
}

SweepPlan thorough_plan()
{
    SweepPlan plan;
    plan.patterns = extended_patterns();
    plan.replicate_pass = true;
    plan.chunk_bytes = 1u << 20;
    plan.stop_on_failing_pass = false;
    return plan;
}

SweepResult simulated_run(const std::vector<Fault>& faults, std::uint64_t bytes)
{
    std::string error;
    SimulatedMemoryBackend simulated(faults);
    EXPECT_TRUE(simulated.allocate(bytes, error)) << error;
    return SweepEngine(&simulated, nullptr, SweepCallbacks()).run_sweep(thorough_plan());
}

TEST_F(CudaSweepTest, StuckBitsFoundAsOnTheSimulatedBackend)
{
    constexpr std::uint64_t bytes = 4u << 20;
    load_fake(fault_settings(stuck_bits));
    const SweepResult expected = simulated_run(stuck_bits, bytes);

    SweepResult actual;
    {
        CudaMemoryBackend cuda(driver, 0);
        std::string error;
        ASSERT_TRUE(cuda.allocate(bytes, error)) << error;
        actual = SweepEngine(&cuda, nullptr, SweepCallbacks()).run_sweep(thorough_plan());
    }
    ASSERT_FALSE(expected.passes.empty());
    EXPECT_GT(expected.passes[0].mismatches, 0u);
    EXPECT_EQ(findings(actual), findings(expected));
}

// The device path screens and the host path reports, so every way through
// gives the host path's findings; each fallback says why in one line.
TEST_F(CudaSweepTest, DevicePathAndEachFallbackFindWhatTheHostFinds)
{
    struct Case {
        const char* name;
        const char* variant;
        const char* settings;
        const char* verified_on;
        const char* detail;  // the one line about the verify path, up to its end or an offset
    };
    const Case cases[] = {
        {"kernels proved", "cuda", "", "GPU", "verifying on the GPU: its kernels found every planted fault"},
        {"driver without modules", "cuda-no-modules", "", "host",
         "verifying on the host: the driver does not offer device kernels (cuModuleLoadData, cuLaunchKernel)"},
        {"JIT refused", "cuda", "jit_refuse = ptxas fatal   : Unsupported .version 6.0\n", "host",
         "verifying on the host: cuModuleLoadDataEx failed: CUDA_ERROR_INVALID_PTX (a PTX JIT compilation failed): "
         "ptxas fatal   : Unsupported .version 6.0"},
        {"first launch fails", "cuda", "fail = cuLaunchKernel 719\n", "host",
         "verifying on the host: a GPU kernel failed: cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED (unspecified "
         "launch failure)"},
        {"launch fails mid-run", "cuda", "fail = cuLaunchKernel 719 30\n", "GPU, then host",
         "verifying on the host: the GPU verify kernel failed: cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED "
         "(unspecified launch failure)"},
        {"kernel blind past 2 MiB", "cuda", "twin_blind_from = 2097152\n", "host",
         "verifying on the host: the GPU verify kernel missed a planted fault at offset 0x"},
        {"kernel reports a phantom", "cuda", "twin_phantom_at = 1048576\n", "host",
         "verifying on the host: the GPU verify kernel reported a fault that the host did not find, in the chunk at "
         "offset 0x0000000000100000"},
    };
    constexpr std::uint64_t bytes = 4u << 20;
    const SweepResult expected = simulated_run(stuck_bits, bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_fake(fault_settings(stuck_bits) + c.settings, c.variant);
        std::vector<std::string> path_lines;
        SweepCallbacks callbacks;
        callbacks.on_detail = [&](const std::string& line) {
            if (line.compare(0, 10, "verifying ") == 0) path_lines.push_back(line);
        };
        SweepResult actual;
        {
            CudaMemoryBackend cuda(driver, 0);
            std::string error;
            ASSERT_TRUE(cuda.allocate(bytes, error)) << error;
            actual = SweepEngine(&cuda, nullptr, callbacks).run_sweep(thorough_plan());
        }
        EXPECT_EQ(findings(actual), findings(expected));
        EXPECT_EQ(actual.verified_on, c.verified_on);
        ASSERT_EQ(path_lines.size(), std::string(c.verified_on) == "GPU, then host" ? 2u : 1u);
        EXPECT_EQ(path_lines.back().substr(0, std::string(c.detail).size()), c.detail);
        TearDown();
    }
}

}  // namespace
