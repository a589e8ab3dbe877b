// The simulated bench of demo mode: two NVIDIA cards (the first drives the
// desktop), an integrated GPU without monitors and the software renderer.
#pragma once

#include <vector>

#include "gpu/cuda_driver.h"
#include "gpu/display_adapters.h"
#include "engine/telemetry_snapshot.h"

// Replaces the three lists with the simulated bench. Makes no library call.
void load_demo_inventory(std::vector<CudaDevice>& devices, std::vector<TelemetrySnapshot>& telemetry,
                         std::vector<DisplayAdapter>& adapters);

// The simulated card after `seconds` under load: it warms by up to 21 °C
// and its fan speeds up towards 74 %, fast at first and then levelling off.
TelemetrySnapshot demo_warmed_snapshot(const TelemetrySnapshot& cold, double seconds);
