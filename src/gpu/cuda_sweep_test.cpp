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

// Reads overlap the comparison through the driver's asynchronous copies
// when it has them; without them, or when it refuses page-locked memory, the
// sweep says so once and reads synchronously. The findings never change.
TEST_F(CudaSweepTest, StuckBitsFoundAsOnTheSimulatedBackendWithAndWithoutAsynchronousCopies)
{
    constexpr std::uint64_t bytes = 4u << 20;
    const std::vector<Fault> faults = {
        {20, false, 1u << 20, 4096},  // held at 0 over 1024 words
        {7, true, 3u << 20, 0},       // held at 1 from 3 MiB to the end
    };
    std::ostringstream fault_lines;
    for (const Fault& fault : faults) {
        fault_lines << "stuck_bit = " << fault.bit << " " << fault.value << " " << fault.offset << " " << fault.length
                    << "\n";
    }

    SweepPlan plan;
    plan.patterns = extended_patterns();
    plan.replicate_pass = true;
    plan.chunk_bytes = 1u << 20;
    plan.stop_on_failing_pass = false;
    std::string error;
    SimulatedMemoryBackend simulated(faults);
    ASSERT_TRUE(simulated.allocate(bytes, error)) << error;
    const SweepResult expected = SweepEngine(&simulated, nullptr, SweepCallbacks()).run_sweep(plan);
    ASSERT_FALSE(expected.passes.empty());
    EXPECT_GT(expected.passes[0].mismatches, 0u);

    struct Case {
        const char* variant;
        const char* settings;
        const char* detail;  // the one line about the read-back, or none
        bool overlapped;
    };
    const Case cases[] = {
        {"cuda", "", nullptr, true},
        {"cuda-no-async", "", "synchronous read-back: the driver has no asynchronous copies", false},
        {"cuda", "fail = cuMemAllocHost 2 2\n",
         "synchronous read-back: cuMemAllocHost failed: CUDA_ERROR_OUT_OF_MEMORY (out of memory)", false},
        {"cuda", "fail = cuStreamCreate 999\n",
         "synchronous read-back: cuStreamCreate failed: CUDA_ERROR_UNKNOWN (unknown error)", false},
    };
    for (const Case& c : cases) {
        load_fake(std::string(one_fake_device) + fault_lines.str() + c.settings, c.variant);
        std::vector<std::string> details;
        SweepCallbacks callbacks;
        callbacks.on_detail = [&details](const std::string& text) {
            if (text.find("read-back") != std::string::npos) details.push_back(text);
        };
        SweepResult actual;
        {
            CudaMemoryBackend cuda(driver, 0);
            ASSERT_TRUE(cuda.allocate(bytes, error)) << error;
            actual = SweepEngine(&cuda, nullptr, callbacks).run_sweep(plan);
        }
        EXPECT_EQ(findings(actual), findings(expected)) << c.variant << " " << c.settings;
        EXPECT_EQ(details, c.detail ? std::vector<std::string>{c.detail} : std::vector<std::string>{})
            << c.variant << " " << c.settings;

        auto report = unload_and_report();
        const std::uint64_t chunk_reads = (bytes >> 20) * plan.patterns.size();
        EXPECT_EQ(report["calls.cuMemcpyDtoHAsync"], c.overlapped ? chunk_reads : 0u) << c.variant << " " << c.settings;
        EXPECT_EQ(report["calls.cuMemcpyDtoH"], c.overlapped ? 0u : chunk_reads) << c.variant << " " << c.settings;
        expect_nothing_live(report, std::string(c.variant) + " " + c.settings);
    }
}

// A failing asynchronous copy, or a failing wait for one, ends the run with
// the driver's text; the pass read so far is kept, and nothing stays live.
TEST_F(CudaSweepTest, FailingAsynchronousReadsEndTheRun)
{
    struct Case {
        const char* settings;
        const char* error;
        std::uint64_t bytes_verified;  // of the cut pass
    };
    const Case cases[] = {
        {"fail = cuMemcpyDtoHAsync 700 3\n", "cuMemcpyDtoHAsync failed: CUDA_ERROR_ILLEGAL_ADDRESS "
                                               "(an illegal memory access was encountered)", 2u << 20},
        {"fail = cuStreamSynchronize 999 2\n", "cuStreamSynchronize failed: CUDA_ERROR_UNKNOWN (unknown error)",
         1u << 20},
    };
    for (const Case& c : cases) {
        load_fake(std::string(one_fake_device) + c.settings);
        SweepPlan plan;
        plan.patterns = {core_patterns()[0]};
        plan.chunk_bytes = 1u << 20;
        SweepResult result;
        {
            std::string error;
            CudaMemoryBackend cuda(driver, 0);
            ASSERT_TRUE(cuda.allocate(4u << 20, error)) << error;
            result = SweepEngine(&cuda, nullptr, SweepCallbacks()).run_sweep(plan);
        }
        EXPECT_EQ(result.error, c.error);
        ASSERT_EQ(result.passes.size(), 1u) << c.settings;
        EXPECT_EQ(result.passes[0].bytes_verified, c.bytes_verified) << c.settings;
        expect_nothing_live(unload_and_report(), c.settings);
    }
}

}  // namespace
