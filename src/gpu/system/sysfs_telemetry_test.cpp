// A card's telemetry from the kernel's files, on fixture trees laid out as
// amdgpu and i915 lay out theirs.
#include "gpu/system/sysfs_telemetry.h"

#include <gtest/gtest.h>

#include "gpu/system/sysfs_fixture.h"

namespace {

const std::string device = "bus/pci/devices/0000:03:00.0/";

TEST(SysfsTelemetry, ReadsWhatAmdgpuGives)
{
    SysfsTree tree;
    tree.put(device + "hwmon/hwmon4/temp1_input", "54000\n");
    tree.put(device + "hwmon/hwmon4/power1_average", "123000000\n");  // microwatts
    tree.put(device + "hwmon/hwmon4/pwm1", "128\n");
    tree.put(device + "pp_dpm_mclk", "0: 96Mhz\n1: 456Mhz\n2: 1000Mhz *\n");
    tree.put(device + "mem_info_vram_total", "17163091968\n");
    tree.put(device + "mem_info_vram_used", "1073741824\n");
    tree.put(device + "ras/umc_err_count", "ue: 1\nce: 3\n");
    tree.put(device + "ras/gpu_vram_bad_pages", "0x00000001 : 0x00001000 : R\n0x00000002 : 0x00001000 : P\n");
    TelemetrySnapshot snapshot;
    SysfsReading reading;
    ASSERT_TRUE(read_sysfs_telemetry(tree.root.string(), "0000:03:00.0", snapshot, reading));
    EXPECT_TRUE(snapshot.found);
    EXPECT_EQ(snapshot.temperature_c, 54u);
    EXPECT_EQ(snapshot.power_mw, 123000u);
    EXPECT_EQ(snapshot.fan_percent, 50u);
    EXPECT_EQ(snapshot.memory_clock_mhz, 1000u);
    EXPECT_EQ(snapshot.memory_health.ecc_lifetime_uncorrected.value, 1u);
    EXPECT_EQ(snapshot.memory_health.ecc_lifetime_corrected.value, 3u);
    EXPECT_EQ(snapshot.memory_health.retired_double_bit.value, 1u);
    EXPECT_EQ(snapshot.memory_health.retirement_pending.value, 1u);
    EXPECT_EQ(reading.vram_total, 17163091968u);
    EXPECT_EQ(reading.vram_used, 1073741824u);
    EXPECT_EQ(reading.missing, "");
}

TEST(SysfsTelemetry, SaysWhatTheKernelDoesNotGive)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool found;
        const char* missing;
    };
    const Case cases[] = {
        {"i915: power only", {{"hwmon/hwmon2/power1_input", "9000000\n"}}, true,
         "temperature, fan, memory clock, ECC counts"},
        {"a figure the driver cannot read now", {{"hwmon/hwmon2/temp1_input", "N/A\n"}}, false,
         "temperature, power, fan, memory clock, ECC counts"},
        {"no files at all", {}, false, "temperature, power, fan, memory clock, ECC counts"},
    };
    for (const Case& c : cases) {
        SysfsTree tree;
        for (const auto& file : c.files) tree.put(device + file.first, file.second);
        TelemetrySnapshot snapshot;
        SysfsReading reading;
        EXPECT_EQ(read_sysfs_telemetry(tree.root.string(), "0000:03:00.0", snapshot, reading), c.found) << c.what;
        EXPECT_EQ(snapshot.found, c.found) << c.what;
        EXPECT_EQ(reading.missing, c.missing) << c.what;
    }
}

}  // namespace
