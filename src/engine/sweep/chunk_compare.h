// The comparison of a chunk read back with the pattern, at the speed of the
// link however many words are wrong. The expected words are produced and
// compared one tile at a time, so they stay in the processor's cache: a
// clean tile costs a single read of the chunk, and only a tile that differs
// is scanned word by word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sweep/sweep_result.h"
#include "engine/worker_pool.h"

const std::size_t tile_words = 16384;  // 64 KiB
// A chunk is compared in steps of at most this many words, with a look at
// the stop flag after each, so that a stop is seen within 64 MiB of
// verified data however many words are wrong.
const std::size_t step_words = (64u << 20) / 4;
// Worker threads take parts of a step of at least this many tiles.
const std::size_t tiles_per_part = 16;

// Words [first, end) of a chunk read at byte `offset`, and what they should
// hold: the words of `constant_tile` (a tile of a constant pattern's word)
// or, for the address pattern, their indices.
struct ChunkStep {
    const std::uint32_t* read = nullptr;
    std::uint64_t offset = 0;
    std::size_t first = 0;
    std::size_t end = 0;
    bool constant = false;
    const std::uint32_t* constant_tile = nullptr;
};

// Counts the step's wrong words into the pass, shared with `workers` (may
// be null). `read_here`: this thread read the chunk, which left it in this
// core's caches. A diagnosed pass maps the wrong words into the error map
// of a buffer of `mapped_bytes`; 0 maps nothing.
void compare_step(PassResult& pass, const ChunkStep& step, WorkerPool* workers, bool read_here,
                  std::uint64_t mapped_bytes);
