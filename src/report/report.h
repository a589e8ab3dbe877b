// The reports room: every rendering of one test run's outcome. This file is
// the text report, printed through the sink it is handed (the console and
// run log, or a card's own lines and log); beside it the JSON layouts, the
// printable page with its charts, Prometheus and the list outputs.
#pragma once

#include <cstdint>
#include <string>

#include "console/output_sink.h"
#include "engine/device_identity.h"
#include "engine/sweep/sweep_engine.h"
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

void render_report(const SweepResult& result, const ReportContext& context, OutputSink& out);
