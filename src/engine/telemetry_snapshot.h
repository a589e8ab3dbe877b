// Health figures of one GPU at one moment. Every figure has its own flag
// telling that it was read; a figure whose flag is false is 0 and is shown
// as not available, never as a value.
#pragma once

#include <cstdint>

#include "engine/device_identity.h"
#include "engine/memory_health.h"

struct TelemetrySnapshot {
    bool found = false;
    bool has_temperature = false;
    bool has_fan = false;
    bool has_sm_clock = false;
    bool has_memory_clock = false;
    bool has_memory_clock_max = false;  // the memory's top clock, not overclocked
    bool has_power = false;
    bool has_power_limit = false;
    // Windows gives the power only as a share of what the adapter may draw.
    bool has_power_share = false;
    bool has_pcie_link = false;  // generation and width, both read
    bool has_display_active = false;
    bool has_ecc_corrected = false;
    bool has_ecc_uncorrected = false;
    bool has_gpu_utilization = false;
    bool has_memory_utilization = false;
    std::uint32_t temperature_c = 0;
    std::uint32_t fan_percent = 0;
    std::uint32_t sm_clock_mhz = 0;
    std::uint32_t memory_clock_mhz = 0;
    std::uint32_t memory_clock_max_mhz = 0;
    std::uint32_t power_mw = 0;
    std::uint32_t power_limit_mw = 0;
    std::uint32_t power_share_permille = 0;  // 1 = 0.1 %
    std::uint32_t pcie_generation = 0;
    std::uint32_t pcie_width = 0;
    bool display_active = false;
    std::uint64_t ecc_corrected = 0;
    std::uint64_t ecc_uncorrected = 0;
    std::uint32_t gpu_utilization = 0;
    std::uint32_t memory_utilization = 0;
    MemoryHealth memory_health;
    DeviceIdentity identity;  // what NVML tells of the card; empty texts when not
};
