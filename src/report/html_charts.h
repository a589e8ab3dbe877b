// The printable page's pictures, as inline SVG: the 32 data lines, the
// error map and the health figures over time. Every value axis starts at
// zero with labelled ticks; classes carry a letter or a pattern beside
// their colour, so that a greyscale print still tells them apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error_map.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/sweep_result.h"
#include "engine/telemetry_samples.h"

// A lane's class: "clean", "stuck-1", "stuck-0" or "unstable".
const char* lane_class(const BitVerdict* bit);
// Its letter on the page: "S1", "S0", "U", or empty for a clean lane.
const char* lane_letter(const BitVerdict* bit);

// 32 lanes, each with a bar for read-as-1 and one for read-as-0, on a
// linear scale with each bar's count written above it.
std::string data_line_chart(const std::vector<BitVerdict>& bits);

// 64 cells shaded by their count in five steps of the largest, with the
// offsets of the buffer on the axis and a legend of the steps' counts.
std::string error_map_strip(const ErrorMap& map, std::uint64_t buffer_bytes);

// Temperature, memory clock, power and the passes' device-timed fill rate
// over time, one strip each for the figures that were read, with pass
// boundaries and the moment errors began. Empty when no figure was sampled.
std::string telemetry_chart(const TelemetryRecord& record, const FillRates& rates = FillRates());
