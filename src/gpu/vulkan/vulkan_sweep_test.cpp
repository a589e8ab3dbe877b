// The real sweep engine over the Vulkan backend.
#include <gtest/gtest.h>

#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

using VulkanSweep = VulkanDriverTest;

TEST_F(VulkanSweep, QuickPlanOnSoundMemoryPassesVerifiedOnTheDevice)
{
    constexpr std::uint64_t bytes = 64ull << 20;
    auto backend = make_backend();
    std::string error;
    ASSERT_TRUE(backend->allocate(bytes, error)) << error;
    const SweepPlan plan = make_plan(test_profiles()[0], bytes, 0);
    const SweepResult result = SweepEngine(backend.get(), nullptr, SweepCallbacks()).run_sweep(plan);
    EXPECT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.verified_on, "GPU");
    EXPECT_TRUE(result.hardware_faults.empty());
    ASSERT_EQ(result.passes.size(), plan.patterns.size());
    for (const PassResult& pass : result.passes) {
        EXPECT_EQ(pass.mismatches, 0u) << pass.pattern_name;
        EXPECT_EQ(pass.bytes_verified, bytes) << pass.pattern_name;
    }
}

}  // namespace
