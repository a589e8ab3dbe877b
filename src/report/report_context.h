// What the reports need of a run besides its result: the card, the buffer,
// the plan's size and the telemetry around the sweep.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_identity.h"
#include "engine/telemetry_samples.h"
#include "engine/telemetry_snapshot.h"

struct ReportContext {
    std::string device_name;
    std::string pci_bus_id;
    bool at_pci_address = true;  // false: a software device, which sits at none
    DeviceIdentity identity;
    std::string profile_label;
    std::uint64_t total_vram = 0;
    std::uint64_t free_vram = 0;  // before the allocation
    std::uint64_t buffer_bytes = 0;
    std::int32_t planned_passes = 1;  // 0 when open-ended (heat soak)
    bool has_telemetry = false;
    TelemetrySnapshot telemetry_before;
    TelemetrySnapshot telemetry_after;
    TelemetryRecord telemetry_record;  // sampled through the sweep
    std::string stop_cause;            // what stopped a stopped run, e.g. "Ctrl+C"
};
