// The complement check: a run that stops at its first failing pass has
// written its failing bits at one level only, so a flaky bit and a stuck one
// look alike. The failing chunks are written with the complement of the
// pass's pattern and verified once more; a bit that now reads wrong the
// other way is not stuck. What it finds is kept apart from the pass's own
// counts, as evidence for the bits' classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sweep/failing_chunks.h"
#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

// Checks `chunks` of the pass that wrote `pattern`, with `words` (a chunk)
// to work in, into pass.complement. A stop request cuts it short. False
// ends the run with `error`.
bool check_complement(SweepContext& run, PassResult& pass, const TestPattern& pattern,
                      const std::vector<ChunkSpan>& chunks, std::uint32_t* words, std::string& error);
