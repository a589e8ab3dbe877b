// The simulated bench of demo mode: two NVIDIA cards (the first drives the
// desktop), an integrated GPU without monitors and the software renderer.
#pragma once

#include <vector>

#include "gpu/cuda/cuda_driver.h"
#include "gpu/system/display_adapters.h"
#include "engine/telemetry_snapshot.h"

// Replaces the three lists with the simulated bench. Makes no library call.
void load_demo_inventory(std::vector<CudaDevice>& devices, std::vector<TelemetrySnapshot>& telemetry,
                         std::vector<DisplayAdapter>& adapters);

// The simulated card once `passes` passes have begun: it warms fast at
// first and then levelling off, reaching 21 °C above `cold` and 74 % fan
// when the `warm_passes`-th pass begins, and stays there. By passes, not
// time, so that a demo run prints the same figures on any machine.
TelemetrySnapshot demo_warmed_snapshot(const TelemetrySnapshot& cold, int passes, int warm_passes);

// How many passes the demo card warms over: the plan's passes, or for a
// heat soak, whose passes are not counted ahead, the first dozen.
int demo_warm_passes(int planned_passes);
