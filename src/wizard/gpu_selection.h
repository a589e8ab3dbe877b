// Step 2 helpers that need no session.
#pragma once

#include <string>
#include <vector>

#include "engine/telemetry_snapshot.h"

// Text of the Telemetry column: "45 C, fan 30%", or "unknown".
std::string telemetry_summary(const TelemetrySnapshot& snapshot);

// The first GPU whose NVML display state says no display; else the last of
// two or more, else 0.
int recommended_gpu(const std::vector<TelemetrySnapshot>& telemetry, int gpu_count);
