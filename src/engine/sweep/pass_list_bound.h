// How many pass records a run keeps. A heat soak on a fast card makes tens
// of thousands of passes an hour; keeping each would grow the program and
// its JSON report without end, like the telemetry samples (telemetry_bound.h).
// docs/json-report.md tells the bound.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sweep/sweep_result.h"

// Every pass that begins in the sweep's first minutes is kept whole...
constexpr double every_pass_seconds = 300.0;
// ...up to this many passes...
constexpr std::int32_t every_pass_limit = 1000;
// ...and after them every pass that found wrong words, and the newest pass.
// Any other pass is folded into a summary of its pattern among those after
// the last whole pass, so that the records stay in the passes' order. A
// clean soak thus ends with its first passes, one summary per pattern and
// the newest pass; a failing one keeps its failing passes and at most one
// summary per pattern between two of them.

// Adds the run's newest pass to `passes`, folding the one before it when
// nothing keeps it whole.
void add_pass_bounded(std::vector<PassResult>& passes, PassResult pass);

// How many passes the record stands for.
std::int32_t passes_of(const PassResult& pass);
// The number the run's next pass takes.
std::int32_t next_pass_number(const std::vector<PassResult>& passes);

// Counts a clean pass into a summary of its pattern. Fields a pass gains are
// summed or kept at their extremes here.
void fold_pass(PassResult& summary, const PassResult& pass);
