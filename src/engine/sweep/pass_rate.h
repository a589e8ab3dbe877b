// Each pass's fill rate by the device's own clock: the throughput the
// memory gives, pass after pass, for the throughput-fall check
// (engine/throughput_fall.h). Memory that corrects errors on its link and
// retries loses bandwidth before it shows a wrong word.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

// The part of the buffer each pass's timed fill covers: the same bytes
// every pass, so the rates compare.
constexpr std::uint64_t pass_rate_probe_bytes = 1ull << 30;

// Fills the probe range again with the pass's value, which the buffer holds
// already, and keeps the rate in `pass.fill_bytes_per_second` when the
// device timed it; a pattern whose words differ, or a backend without a
// device clock, leaves it 0. False ends the run: `error` empty for a stop.
bool time_pass_fill(SweepContext& context, const TestPattern& pattern, PassResult& pass, std::string& error);

// Most points a run's fill rates keep. Each point is the mean of `stride`
// timed passes; when the points reach the limit, neighbours are merged in
// pairs and the stride doubles, so a run keeps between half the limit and
// the limit, spread evenly from its first timed pass to its last.
constexpr std::size_t fill_rate_points = 1024;

// Counts the pass's rate (when it was timed) into `rates`.
void keep_fill_rate(FillRates& rates, const PassResult& pass);
