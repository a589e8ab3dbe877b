// Telemetry of a card that NVML does not know (amdgpu, i915, xe), from the
// Linux kernel's files for its PCI device: hwmon's temperature, power and
// fan, the VRAM in use, the memory clock, and amdgpu's RAS counts as the
// memory's health. Each figure is read where the driver has its file.
#pragma once

#include <string>

#include "engine/telemetry_snapshot.h"

struct SysfsReading {
    // What was not found of temperature, power, fan, memory clock and ECC
    // counts, e.g. "fan, ECC counts"; empty when all were.
    std::string missing;
    std::uint64_t vram_total = 0;  // mem_info_vram_total; 0 when not given
    std::uint64_t vram_used = 0;
};

// Reads /sys/bus/pci/devices/<bus_id>/ below `sysfs_root` ("/sys"; tests
// lay out a tree of their own). False, with the snapshot not found, when
// the device has none of the files.
bool read_sysfs_telemetry(const std::string& sysfs_root, const std::string& bus_id, TelemetrySnapshot& snapshot,
                          SysfsReading& reading);
