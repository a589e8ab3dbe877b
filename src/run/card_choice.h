// Which cards a --run tests when --gpu names several: "all", or a list of
// indexes and bus ids ("0,2", "0000:41:00.0,1").
#pragma once

#include <string>
#include <vector>

#include "engine/telemetry_snapshot.h"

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
