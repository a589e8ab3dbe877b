// Which cards a --run tests when --gpu names several: "all", or a list of
// indexes and bus ids ("0,2", "0000:41:00.0,1").
#pragma once

#include <string>
#include <vector>

#include "engine/telemetry_snapshot.h"
#include "gpu/cuda/cuda_driver.h"

class Bench;

// True when `gpu` asks for several cards: "all" or a list with a comma.
// Such a run reports in the several-card layout even when one card is left.
bool names_several_cards(const std::string& gpu);

struct CardChoice {
    std::vector<int> indices;  // ascending, each once
    // Cards that "all" left out because they drive a display, or may.
    std::vector<int> left_out;
    // The first list entry that matches no card; empty when all matched.
    std::string unmatched;
};

// "all": every card the session lists that drives no display (with
// `allow_display` every card). A list: the cards it names, a card named
// twice tested once; a card that drives a display stays chosen, and the
// test run refuses it alone.
CardChoice choose_cards(const Bench& bench, const std::string& gpu, bool allow_display);

// Text of the Telemetry column: "45 C, fan 30%", or "unknown".
std::string telemetry_summary(const TelemetrySnapshot& snapshot);

// The first GPU whose NVML display state says no display; else the last of
// two or more, else 0.
int recommended_gpu(const std::vector<TelemetrySnapshot>& telemetry, int gpu_count);

// What the wizard would warn about and ask, refused in an unattended run
// unless allowed; `message` says why.
bool display_allows_test(const Bench& bench, int index, bool allow_display, std::string& message);

// The GPU that `wanted` names: its index in `devices` ("1") or its bus id in
// any usual spelling ("0000:41:00.0", "41:00.0"); -1 when none matches.
int find_gpu(const std::vector<CudaDevice>& devices, const std::string& wanted);
