/*
 * Pins down the simulated bench figure by figure, then the warming curve. The first test loads the
 * lists twice over unrelated contents, checks every card and adapter against literals, and passes
 * the lists to the display functions to see that they agree with each other. The second takes the
 * idle card's snapshot from a fresh load and checks chosen points of the curve, its direction and
 * the choice of pass count.
 */
#include "gpu/demo_inventory.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoInventory, TheSimulatedBench)
{
    // The lists start with the wrong lengths, and the second round starts from loaded ones, so a
    // loader that appended or left old entries behind would fail the size checks. Those are
    // ASSERTs because the code below indexes the lists without further checks.
    std::vector<CudaDevice> devices(5);
    std::vector<TelemetrySnapshot> telemetry(1);
    std::vector<DisplayAdapter> adapters(7);
    for (int round = 0; round < 2; ++round) {
        load_demo_inventory(devices, telemetry, adapters);
        ASSERT_EQ(devices.size(), 2u);
        ASSERT_EQ(telemetry.size(), 2u);
        ASSERT_EQ(adapters.size(), 4u);
    }
    EXPECT_EQ(devices[0].ordinal, 0);
    EXPECT_EQ(devices[0].name, "NVIDIA GeForce RTX 3060 (simulated)");
    EXPECT_EQ(devices[0].pci_bus_id, "0000:01:00.0");
    EXPECT_EQ(devices[0].total_bytes, 8589934592u);
    EXPECT_EQ(devices[1].ordinal, 1);
    EXPECT_EQ(devices[1].name, "NVIDIA GeForce RTX 4070 Ti (simulated)");
    EXPECT_EQ(devices[1].pci_bus_id, "0000:02:00.0");
    EXPECT_EQ(devices[1].total_bytes, 12884901888u);

    const TelemetrySnapshot& first = telemetry[0];
    EXPECT_TRUE(first.found && first.has_temperature && first.has_fan && first.has_sm_clock && first.has_memory_clock &&
                first.has_pcie_link && first.has_display_active && first.display_active);
    // Readings the bench does not supply must be marked absent, so that they cannot pass for real
    // zeros.
    EXPECT_FALSE(first.has_power || first.has_power_limit || first.has_ecc_corrected || first.has_ecc_uncorrected ||
                 first.has_gpu_utilization || first.has_memory_utilization);
    EXPECT_EQ(first.temperature_c, 47u);
    EXPECT_EQ(first.fan_percent, 34u);
    EXPECT_EQ(first.sm_clock_mhz, 1837u);
    EXPECT_EQ(first.memory_clock_mhz, 7500u);
    EXPECT_EQ(first.pcie_generation, 4u);
    EXPECT_EQ(first.pcie_width, 16u);
    const TelemetrySnapshot& second = telemetry[1];
    EXPECT_EQ(second.temperature_c, 39u);
    // A fan at 0 % is a reading in its own right: the flag must be set although the value is zero.
    EXPECT_TRUE(second.has_fan);
    EXPECT_EQ(second.fan_percent, 0u);
    EXPECT_TRUE(second.has_display_active);
    EXPECT_FALSE(second.display_active);
    EXPECT_FALSE(second.has_power_limit);

    // The NVIDIA names and sizes are written out again, not taken from the devices, so a wrong
    // value that reached both lists would still be caught.
    const struct {
        const char* name;
        std::uint32_t vendor, device;
        std::uint64_t video, shared;
        bool software;
        int outputs;
        const char* vendor_name;
    } expected[] = {
        {"Intel(R) UHD Graphics 770 (simulated)", 0x8086, 0x4680, 128ull << 20, 16ull << 30, false, 0, "Intel"},
        {"NVIDIA GeForce RTX 3060 (simulated)", 0x10DE, 0x2504, 8ull << 30, 0, false, 1, "NVIDIA"},
        {"NVIDIA GeForce RTX 4070 Ti (simulated)", 0x10DE, 0x2782, 12ull << 30, 0, false, 0, "NVIDIA"},
        {"Microsoft Basic Render Driver (simulated)", 0x1414, 0x8C, 0, 0, true, 0, "Microsoft"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(adapters[i].name, expected[i].name);
        EXPECT_EQ(adapters[i].vendor_id, expected[i].vendor);
        EXPECT_EQ(adapters[i].device_id, expected[i].device);
        EXPECT_EQ(adapters[i].dedicated_video_memory, expected[i].video);
        EXPECT_EQ(adapters[i].dedicated_system_memory, 0u);
        EXPECT_EQ(adapters[i].shared_system_memory, expected[i].shared);
        EXPECT_EQ(adapters[i].is_software, expected[i].software);
        EXPECT_EQ(adapters[i].output_count, expected[i].outputs);
        EXPECT_EQ(adapters[i].vendor_name(), expected[i].vendor_name);
    }

    // Ties the lists together: the first card must match an adapter with one output and the second
    // an adapter with none, and the display text must say the same.
    EXPECT_EQ(display_outputs(devices, adapters, 0), 1);
    EXPECT_EQ(display_outputs(devices, adapters, 1), 0);
    EXPECT_EQ(display_state_text(devices, telemetry, adapters, 0), "yes");
    EXPECT_EQ(display_state_text(devices, telemetry, adapters, 1), "no");
}

// The demo card warms over the run's passes and ends where its
// after-snapshot stands: 21 C above the start and 74 % fan.
TEST(DemoInventory, TheCardWarmsToItsAfterSnapshotByTheLastPass)
{
    std::vector<CudaDevice> devices;
    std::vector<TelemetrySnapshot> telemetry;
    std::vector<DisplayAdapter> adapters;
    load_demo_inventory(devices, telemetry, adapters);
    // The fan starts at 0, so its expected values are simply 74 times the warmed share.
    const TelemetrySnapshot& cold = telemetry[1];  // 39 C, fan 0 %
    // At pass 11 of 12 the share is about 0.972: 20.4 degrees rounds to 20, giving 59, and the fan
    // reaches 71.9, giving 72. Pass 40 shows that the card stays at its end values, and 0 of 0
    // that an empty plan counts as fully warm.
    const struct {
        int passes, warm_passes;
        std::uint32_t temperature, fan;
    } cases[] = {
        {0, 12, 39, 0},   {1, 12, 43, 13},  {11, 12, 59, 72}, {12, 12, 60, 74},
        {40, 12, 60, 74}, {4, 4, 60, 74},   {1, 1, 60, 74},   {0, 0, 60, 74},
    };
    for (const auto& c : cases) {
        const TelemetrySnapshot warm = demo_warmed_snapshot(cold, c.passes, c.warm_passes);
        EXPECT_EQ(warm.temperature_c, c.temperature) << c.passes << " of " << c.warm_passes;
        EXPECT_EQ(warm.fan_percent, c.fan) << c.passes << " of " << c.warm_passes;
    }
    std::uint32_t last = 0;
    for (int pass = 0; pass <= 12; ++pass) {
        const std::uint32_t temperature = demo_warmed_snapshot(cold, pass, 12).temperature_c;
        // Equal neighbours are allowed because rounding can hide a small rise: passes 10 and 11
        // both give 59.
        EXPECT_GE(temperature, last) << "cooler at pass " << pass;
        last = temperature;
    }
    EXPECT_EQ(demo_warm_passes(0), 12) << "a heat soak warms over its first dozen passes";
    EXPECT_EQ(demo_warm_passes(16), 16);
}

}  // namespace
