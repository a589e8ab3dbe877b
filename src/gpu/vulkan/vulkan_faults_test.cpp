// Faults the test layer (tests/fakes/vulkan_layer) puts between the
// program and the real driver: the sweep must find a stuck bit where the
// simulated backend finds the same fault, a refused allocation must be
// told, and a lost device must come out as a hardware fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

class VulkanFaults : public VulkanDriverTest {
protected:
    void SetUp() override
    {
        setenv("VK_ADD_LAYER_PATH", VULKAN_FAULT_LAYER_DIR, 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_ORVALEN_faults", 1);
        VulkanDriverTest::SetUp();
        // The loader's note that the variable added a layer.
        if (instance_ != nullptr) instance_->messages().clear();
    }

    void TearDown() override
    {
        VulkanDriverTest::TearDown();
        unsetenv("VK_ADD_LAYER_PATH");
        unsetenv("VK_INSTANCE_LAYERS");
        unsetenv("ORVALEN_VULKAN_FAULTS");
    }

    // Read by the layer when the backend opens its device.
    static void break_with(const std::string& faults) { setenv("ORVALEN_VULKAN_FAULTS", faults.c_str(), 1); }
};

// Everything a sweep found, timings and where it verified aside.
std::string findings(const SweepResult& result)
{
    std::ostringstream out;
    out << "completed=" << result.completed << " stopped=" << result.stopped_on_failure << " error=" << result.error
        << " passes=" << result.passes_done << "\n";
    for (const PassResult& pass : result.passes) {
        out << pass.pattern_name << " verified=" << pass.bytes_verified << " mismatches=" << pass.mismatches << "\n";
        for (const Mismatch& m : pass.first_mismatches)
            out << "  at " << m.offset << " " << m.expected << " " << m.actual << "\n";
        for (const BitCount& b : pass.bit_counts) out << "  bit " << b.bit << "=" << b.value << " x" << b.count << "\n";
    }
    return out.str();
}

// The stuck word lies in the third of four pieces.
TEST_F(VulkanFaults, SweepFindsAStuckBitAtItsOffsetAsTheSimulatedBackendDoes)
{
    constexpr std::uint64_t bytes = 16ull << 20;
    constexpr std::uint64_t offset = (9ull << 20) + 0x1234;
    const Fault fault{13, true, offset, 4};
    const SweepPlan plan = make_plan(test_profiles()[0], bytes, 0);
    std::string error;
    SimulatedMemoryBackend simulated({fault});
    ASSERT_TRUE(simulated.allocate(bytes, error)) << error;
    const SweepResult expected = SweepEngine(&simulated, nullptr, SweepCallbacks()).run_sweep(plan);

    break_with("stuck=13:1:" + std::to_string(offset));
    auto backend = make_backend();
    backend->set_piece_limit(4ull << 20);
    ASSERT_TRUE(backend->allocate(bytes, error)) << error;
    const SweepResult found = SweepEngine(backend.get(), nullptr, SweepCallbacks()).run_sweep(plan);
    EXPECT_EQ(found.verified_on, "GPU");
    EXPECT_EQ(findings(found), findings(expected));
    ASSERT_FALSE(found.passes.empty());
    ASSERT_FALSE(found.passes[0].first_mismatches.empty()) << findings(found);
    EXPECT_EQ(found.passes[0].first_mismatches[0].offset, offset);
    EXPECT_EQ(found.passes[0].first_mismatches[0].actual ^ found.passes[0].first_mismatches[0].expected, 1u << 13);
}

TEST_F(VulkanFaults, RefusedAllocationIsToldAndASmallerOneTaken)
{
    break_with("ceiling=" + std::to_string(64ull << 20));
    auto backend = make_backend();
    std::string error;
    EXPECT_FALSE(backend->allocate(64ull << 20, error)) << "the staging buffers do not fit beside it";
    EXPECT_EQ(error, "vkAllocateMemory failed: VK_ERROR_OUT_OF_DEVICE_MEMORY");
    EXPECT_EQ(backend->size(), 0u);
    HardwareSignal signal;
    EXPECT_FALSE(backend->hardware_signal(signal)) << "a refusal is no fault of the card";
    ASSERT_TRUE(backend->allocate(16ull << 20, error)) << error;
}

// A lost device fails the call that met it, is signalled as a hardware
// fault, and ends a sweep with that fault.
TEST_F(VulkanFaults, LostDeviceIsAHardwareFault)
{
    break_with("lose_after=3");
    auto backend = make_backend();
    std::string error;
    ASSERT_TRUE(backend->allocate(8 << 20, error)) << error;
    const SweepPlan plan = make_plan(test_profiles()[0], 8 << 20, 0);
    const SweepResult result = SweepEngine(backend.get(), nullptr, SweepCallbacks()).run_sweep(plan);
    EXPECT_FALSE(result.completed);
    ASSERT_EQ(result.hardware_faults.size(), 1u) << result.error;
    EXPECT_EQ(result.hardware_faults[0].kind, HardwareFaultKind::GpuLost);
    EXPECT_EQ(result.hardware_faults[0].call, "vkQueueSubmit");
    EXPECT_EQ(result.hardware_faults[0].code, VK_ERROR_DEVICE_LOST);
    HardwareSignal signal;
    ASSERT_TRUE(backend->hardware_signal(signal));
    EXPECT_EQ(signal.text, "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST");
}

// A wait that times out leaves its work running: the call fails with the
// timeout, nothing is reset or freed before the device is idle again (the
// validation layer, behind the fault layer, would see it), and the device
// then goes on. A timeout is no lost device.
TEST_F(VulkanFaults, AWaitThatTimesOutReusesNothingStillRunning)
{
    break_with("time_out=1");
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed fills" : "a fill");
        auto backend = make_backend();
        std::string error;
        ASSERT_TRUE(backend->allocate(8 << 20, error)) << error;
        FillTimes times;
        const bool done = timed ? backend->timed_fills({{0, 4 << 20}, {4 << 20, 4 << 20}}, {1, 1}, 0, times, error)
                                : backend->fill(0, (8 << 20) / 4, 0, error);
        EXPECT_FALSE(done);
        EXPECT_EQ(error, "vkWaitForFences failed: VK_TIMEOUT");
        HardwareSignal signal;
        EXPECT_FALSE(backend->hardware_signal(signal));
        ASSERT_TRUE(backend->fill(0, (8 << 20) / 4, 7, error)) << error;
        std::uint32_t word = 0;
        ASSERT_TRUE(backend->read(4 << 20, &word, 4, error)) << error;
        EXPECT_EQ(word, 7u);
    }
}

}  // namespace
