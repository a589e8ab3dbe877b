// How many telemetry samples a run keeps. The sampler takes one at each pass
// start, and a 12-hour heat soak whose passes take a fraction of a second
// would fill the JSON report and the page with hundreds of thousands.
// docs/json-report.md tells the bound.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/telemetry_samples.h"

// Every sample of the sweep's first minutes is kept, up to this many (a
// fast card begins dozens of passes a second)...
constexpr double every_sample_seconds = 300.0;
constexpr std::size_t every_sample_limit = 1000;
// ...then at most one in each slot of this many seconds, besides the few
// kept for what they show (bound_samples).
constexpr double sample_slot_seconds = 10.0;

// The page numbers the starts of every pass up to the 16th; after that pass
// 1 and every n-th pass after it, n the smallest power of two that leaves
// at most 12. A power of two, so that a start dropped while the run was
// shorter is never one that the longer run numbers.
int pass_mark_stride(int last_pass);

// Of `samples` (in time order), the ones kept: all of the first minutes,
// then the first of each slot, and always the first and the last sample,
// the first highest and lowest reading of each figure, the first sample of
// each clock-event reason, the first sample of each pass the page numbers,
// the last sample with a temperature, and once `failing_pass` (0: none)
// found errors, what find_errors_began reads: the first sample of a later
// pass and the last temperature up to it.
// Bounding the samples as they come, and once more at the end, keeps what
// bounding all of them once would.
std::vector<TelemetrySample> bound_samples(const std::vector<TelemetrySample>& samples, int failing_pass);
