// The sweep engine on the CUDA path: a stuck bit on the fake card must come
// out exactly as the same fault does on the simulated backend.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/fake_cuda_fixture.h"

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

// Keeps the kernels out, for the tests of the host path's reads.
constexpr const char* host_path = "jit_refuse = the host path is under test\n";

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
        load_fake(std::string(one_fake_device) + fault_lines.str() + host_path + c.settings, c.variant);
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
        // The residency check reads the buffer's start back three times to time the link.
        const std::uint64_t link_reads = 3;
        EXPECT_EQ(report["calls.cuMemcpyDtoH"], (c.overlapped ? 0u : chunk_reads) + link_reads)
            << c.variant << " " << c.settings;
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
        load_fake(std::string(one_fake_device) + host_path + c.settings);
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

const char* const launch_failed = "CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)";

// The device path screens and the host path reports, so every way through
// gives the host path's findings; each fallback says why in one line. A
// kernel that fails on the device breaks the context: the backend takes a
// fresh one, and the memory is written again for the host path.
TEST_F(CudaSweepTest, DevicePathAndEachFallbackFindWhatTheHostFinds)
{
    struct Case {
        const char* name;
        const char* variant;
        const char* settings;
        const char* verified_on;
        std::string detail;  // the one line about the verify path, up to its end or an offset
        std::uint64_t contexts = 1;  // primary context retains: 2 when the backend started afresh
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
        {"launch fails mid-run", "cuda", "kernels = twin\nfail = cuLaunchKernel 719 30\n", "GPU, then host",
         "verifying on the host: the GPU verify kernel failed: cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED "
         "(unspecified launch failure)"},
        {"kernel blind past 2 MiB", "cuda", "twin_blind_from = 2097152\n", "host",
         "verifying on the host: the GPU verify kernel missed a planted fault at offset 0x"},
        {"kernel reports a phantom", "cuda", "twin_phantom_at = 1048576\n", "host",
         "verifying on the host: the GPU verify kernel reported a fault that the host did not find, in the chunk at "
         "offset 0x0000000000100000"},
        // The proof makes launches 1 to 14 (its whole-buffer screen in two,
        // the first of them small); then each pass screens once, and the
        // address pattern's pass (the fifth) fills first, at launch 19. Each
        // launch is waited for and timed, to size the next: host twins of
        // the kernels keep to the modelled time, which the interpreter's own
        // time would lengthen.
        {"kernel fails on the device in the proof", "cuda", "fail_work = cuLaunchKernel 719 1\n", "host",
         std::string("verifying on the host: a GPU kernel failed: cuCtxSynchronize failed: ") + launch_failed, 2},
        {"fill kernel fails on the device", "cuda", "kernels = twin\nfail_work = cuLaunchKernel 719 19\n", "GPU, then host",
         std::string("verifying on the host: the GPU fill kernel failed: cuCtxSynchronize failed: ") + launch_failed,
         2},
        {"verify kernel fails on the device mid-run", "cuda", "kernels = twin\nfail_work = cuLaunchKernel 719 30\n",
         "GPU, then host",
         std::string("verifying on the host: the GPU verify kernel failed: cuCtxSynchronize failed: ") + launch_failed,
         2},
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
        EXPECT_EQ(path_lines.back().substr(0, c.detail.size()), c.detail);
        auto report = unload_and_report();
        expect_nothing_live(report, c.name);
        EXPECT_EQ(report["live_modules"], 0u);
        EXPECT_EQ(report["calls.cuDevicePrimaryCtxRetain"], c.contexts);
    }
}

// When no fresh context or allocation can be had after a kernel failed on
// the device, the run ends with a line that names what failed, and nothing
// the backend took is left.
TEST_F(CudaSweepTest, DeviceThatCannotStartAfreshEndsTheRunAndLeavesNothing)
{
    struct Case {
        const char* settings;
        const char* error;
    };
    const Case cases[] = {
        // The test allocation and the screen's counters are the first two.
        {"fail = cuMemAlloc 2 3\n", "cuMemAlloc failed: CUDA_ERROR_OUT_OF_MEMORY (out of memory)"},
        {"fail = cuDevicePrimaryCtxRetain 999 2\nfail = cuCtxCreate 999 1\n",
         "could not create a CUDA context on the selected GPU"},
        {"fail = cuDevicePrimaryCtxReset 999\n", "cuDevicePrimaryCtxReset failed: CUDA_ERROR_UNKNOWN (unknown error)"},
        // A fresh context that is not shown to work is not trusted.
        {"fills_lost_after_fault = 1\n", "the fresh context read back 65536 of 65536 words wrong after a fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        load_fake(fault_settings(stuck_bits) + "kernels = twin\nfail_work = cuLaunchKernel 719 30\n" + c.settings);
        SweepResult result;
        {
            CudaMemoryBackend cuda(driver, 0);
            std::string error;
            ASSERT_TRUE(cuda.allocate(4u << 20, error)) << error;
            result = SweepEngine(&cuda, nullptr, SweepCallbacks()).run_sweep(thorough_plan());
            EXPECT_EQ(cuda.size(), 0u);
            EXPECT_EQ(cuda.device_screen(), nullptr);
        }
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.aborted);
        EXPECT_EQ(result.error, std::string("the GPU could not be started afresh after its kernel failed: ") + c.error);
        EXPECT_TRUE(result.restart_unconfirmed);
        auto report = unload_and_report();
        expect_nothing_live(report);
        EXPECT_EQ(report["live_modules"], 0u);
    }
}

// --verify host keeps every kernel off the card; --verify gpu ends the run
// where the automatic choice would hand it to the host.
TEST_F(CudaSweepTest, VerifyOnHostRunsNoKernelAndVerifyOnGpuNeverFallsBack)
{
    struct Case {
        const char* name;
        VerifyOn verify_on;
        const char* variant;
        const char* settings;
        const char* verified_on;
        std::string error;  // empty: the run completes as the host's would
    };
    const std::string required = "verifying on the GPU was required, but ";
    const Case cases[] = {
        {"host", VerifyOn::Host, "cuda", "", "host", ""},
        {"gpu", VerifyOn::Gpu, "cuda", "", "GPU", ""},
        {"gpu, driver without modules", VerifyOn::Gpu, "cuda-no-modules", "", "",
         required + "the driver does not offer device kernels (cuModuleLoadData, cuLaunchKernel)"},
        {"gpu, launch fails mid-run", VerifyOn::Gpu, "cuda", "fail = cuLaunchKernel 719 30\n", "",
         required + "the GPU verify kernel failed: cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch "
                    "failure)"},
    };
    constexpr std::uint64_t bytes = 4u << 20;
    const SweepResult expected = simulated_run(stuck_bits, bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_fake(fault_settings(stuck_bits) + c.settings, c.variant);
        std::vector<std::string> host_lines;
        SweepCallbacks callbacks;
        callbacks.on_detail = [&](const std::string& line) {
            if (line.compare(0, 18, "verifying on the h") == 0) host_lines.push_back(line);
        };
        SweepPlan plan = thorough_plan();
        plan.verify_on = c.verify_on;
        SweepResult actual;
        {
            CudaMemoryBackend cuda(driver, 0);
            std::string error;
            ASSERT_TRUE(cuda.allocate(bytes, error)) << error;
            actual = SweepEngine(&cuda, nullptr, callbacks).run_sweep(plan);
        }
        if (c.error.empty()) {
            EXPECT_EQ(findings(actual), findings(expected));
            EXPECT_EQ(actual.verified_on, c.verified_on);
        } else {
            EXPECT_FALSE(actual.completed);
            EXPECT_EQ(actual.error, c.error);
            EXPECT_FALSE(actual.restart_unconfirmed);
        }
        const bool host = c.verify_on == VerifyOn::Host;
        EXPECT_EQ(host_lines, host ? std::vector<std::string>{"verifying on the host, as asked: no GPU kernel runs"}
                                   : std::vector<std::string>{});
        auto report = unload_and_report();
        expect_nothing_live(report, c.name);
        if (host) {
            EXPECT_EQ(report.count("calls.cuLaunchKernel"), 0u);
        }
    }
}

}  // namespace

// A small card (three multiprocessors) that drives a display, so a watchdog
// stops any kernel past its time, and whose memory reads back as garbage:
// every bit is stuck past the first 4 KiB of each allocation, so every word
// there reads 0x6A09E667 whatever was written (a dead region would read new
// garbage on every read, which no proof of the kernels can check word by
// word). The kernels' counters, in their own small allocation, still work:
// where they do not, the proof finds the counts wrong and the host verifies.
// Every launch runs the shipped kernels in the fake's interpreter, which
// models each launch's time on such a card: the run finds the garbage on the
// GPU with no launch near the watchdog. With a watchdog no launch can meet,
// each times out: the run still completes, on the host path, and fails.
TEST_F(CudaSweepTest, GarbageOnASmallWatchedCardFailsTheRunWithoutATimeout)
{
    struct Case {
        const char* name;
        const char* settings;
        const char* verified_on;
        bool timeouts;
    };
    const Case cases[] = {
        {"launches sized for the card", "", "GPU", false},
        {"every launch passes the watchdog", "watchdog_seconds = 0.000001\n", "host", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string settings = std::string(one_fake_device) + "sm_count = 3\nkernel_exec_timeout = 1\nkernels = interpret\n";
        for (int bit = 0; bit < 32; ++bit)
            settings += "stuck_bit = " + std::to_string(bit) + " " + std::to_string(0x6A09E667u >> bit & 1u) + " 4096 0\n";
        load_fake(settings + c.settings);
        SweepPlan plan = thorough_plan();
        plan.patterns.resize(2);
        std::vector<std::string> path_lines;
        SweepCallbacks callbacks;
        callbacks.on_detail = [&](const std::string& line) {
            if (line.compare(0, 10, "verifying ") == 0) path_lines.push_back(line);
        };
        SweepResult result;
        {
            CudaMemoryBackend cuda(driver, 0);
            std::string error;
            ASSERT_TRUE(cuda.allocate(4u << 20, error)) << error;
            result = SweepEngine(&cuda, nullptr, callbacks).run_sweep(plan);
        }
        EXPECT_TRUE(result.completed) << result.error;
        ASSERT_FALSE(result.passes.empty());
        for (const PassResult& pass : result.passes) EXPECT_GT(pass.mismatches, 1040000u);
        EXPECT_EQ(result.verified_on, c.verified_on);
        auto report = unload_and_report();
        EXPECT_GT(report["interpreted_launches"], 0u);
        EXPECT_EQ(report["twin_launches"], 0u);
        if (c.timeouts) {
            EXPECT_GT(report["timed_out_launches"], 0u);
            ASSERT_FALSE(path_lines.empty());
            EXPECT_NE(path_lines.back().find("CUDA_ERROR_LAUNCH_TIMEOUT"), std::string::npos) << path_lines.back();
        } else {
            EXPECT_EQ(report["timed_out_launches"], 0u);
            EXPECT_LT(report["longest_launch_us"], 100000u);
        }
        expect_nothing_live(report, c.name);
    }
}
