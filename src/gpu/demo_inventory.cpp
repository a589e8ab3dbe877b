/*
 * Fills the device, telemetry and adapter lists from fixed figures, and works out a warmed reading
 * from a cold one. The loader builds its rows through two small helpers, with the device list
 * first because the adapter rows read from it. The warming function keeps no state: it works from
 * the cold snapshot and two pass counts, so calls may come in any order.
 */
#include "gpu/demo_inventory.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint64_t mebibyte = 1024ull * 1024;
constexpr std::uint64_t gibibyte = 1024 * mebibyte;

TelemetrySnapshot demo_snapshot(std::uint32_t temperature, std::uint32_t fan, bool display_active)
{
    // Fields not set here keep their defaults, so readings such as power and ECC stay marked as
    // absent.
    TelemetrySnapshot snapshot;
    snapshot.found = true;
    snapshot.has_temperature = true;
    snapshot.temperature_c = temperature;
    snapshot.has_fan = true;
    snapshot.fan_percent = fan;
    snapshot.has_sm_clock = true;
    snapshot.has_memory_clock = true;
    snapshot.sm_clock_mhz = 1837;
    snapshot.memory_clock_mhz = 7500;
    snapshot.has_pcie_link = true;
    snapshot.pcie_generation = 4;
    snapshot.pcie_width = 16;
    snapshot.has_display_active = true;
    snapshot.display_active = display_active;
    return snapshot;
}

DisplayAdapter demo_adapter(const std::string& name, std::uint32_t vendor, std::uint32_t device,
                            std::uint64_t video_memory, std::uint64_t shared_memory, bool software, int outputs)
{
    DisplayAdapter adapter;
    adapter.name = name;
    adapter.vendor_id = vendor;
    adapter.device_id = device;
    adapter.dedicated_video_memory = video_memory;
    adapter.shared_system_memory = shared_memory;
    adapter.is_software = software;
    adapter.output_count = outputs;
    return adapter;
}

}  // namespace

void load_demo_inventory(std::vector<CudaDevice>& devices, std::vector<TelemetrySnapshot>& telemetry,
                         std::vector<DisplayAdapter>& adapters)
{
    // Entry i here and entry i of the telemetry describe the same card. The first card's active
    // display must also agree with the one output on its adapter row.
    devices = {
        {0, "NVIDIA GeForce RTX 3060 (simulated)", "0000:01:00.0", 8 * gibibyte},
        {1, "NVIDIA GeForce RTX 4070 Ti (simulated)", "0000:02:00.0", 12 * gibibyte},
    };
    telemetry = {demo_snapshot(47, 34, true), demo_snapshot(39, 0, false)};
    // The NVIDIA rows take name and memory from the devices so both lists agree.
    adapters = {
        demo_adapter("Intel(R) UHD Graphics 770 (simulated)", 0x8086, 0x4680, 128 * mebibyte, 16 * gibibyte, false, 0),
        demo_adapter(devices[0].name, 0x10DE, 0x2504, devices[0].total_bytes, 0, false, 1),
        demo_adapter(devices[1].name, 0x10DE, 0x2782, devices[1].total_bytes, 0, false, 0),
        demo_adapter("Microsoft Basic Render Driver (simulated)", 0x1414, 0x8C, 0, 0, true, 0),
    };
}

TelemetrySnapshot demo_warmed_snapshot(const TelemetrySnapshot& cold, int passes, int warm_passes)
{
    // An exponential approach, scaled to arrive at the warm_passes-th pass.
    auto approach = [](int n) { return 1.0 - std::exp(-std::max(0, n) / 6.0); };
    // The first branch also covers 0 of 0 passes, where the ratio would be 0/0. Pass 1 of 12 gives
    // 0.1535 / 0.8647, about 0.178: 4 degrees up after rounding.
    const double warmed = passes >= warm_passes ? 1.0 : approach(passes) / approach(warm_passes);
    TelemetrySnapshot warm = cold;
    if (warm.has_temperature) warm.temperature_c += static_cast<std::uint32_t>(std::lround(21.0 * warmed));
    if (warm.has_fan) {
        // Worked in double, so a fan already above 74 would come down to it without unsigned
        // wraparound.
        const double fan = warm.fan_percent + (74.0 - warm.fan_percent) * warmed;
        warm.fan_percent = static_cast<std::uint32_t>(std::lround(fan));
    }
    return warm;
}

int demo_warm_passes(int planned_passes)
{
    // Zero and negative counts both give 12, so the result is positive and can serve as the
    // divisor's pass count.
    return planned_passes > 0 ? planned_passes : 12;
}
