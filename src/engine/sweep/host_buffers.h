// The host buffers of one run: a chunk to write from, one chunk to read into
// (or two lent by a backend that reads in the background, so that the next
// chunk arrives while this one is compared), the expected words of one tile
// of a constant pattern, written once, not once per chunk, and the worker
// threads that share the comparison of a large chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sweep/sweep_context.h"
#include "engine/worker_pool.h"

struct HostBuffers {
    std::vector<std::uint32_t> write;
    std::vector<std::uint32_t> own_read;
    std::vector<std::uint32_t*> reads;
    bool lent_reads = false;
    std::vector<std::uint32_t> expected;
    bool expected_is_constant = false;
    std::uint32_t expected_value = 0;
    std::unique_ptr<WorkerPool> workers;

    // Readies the expected tile for a constant pattern of `value`.
    void expect_constant(std::uint32_t value);
};

// Sets up the run's host buffers for chunks of `chunk` bytes, of
// `chunk_words` words (rounded up).
bool open_buffers(SweepContext& run, std::uint64_t chunk, std::size_t chunk_words, HostBuffers& buffers,
                  std::string& error);
// The read buffers, of a chunk each, are the backend's when it lends them;
// otherwise the run reads synchronously into its own, and a backend that
// has overlapped reads but could not set them up says why.
bool open_read_buffers(SweepContext& run, HostBuffers& buffers, std::string& error);
// Gives lent read buffers back to the backend.
void close_read_buffers(SweepContext& run, HostBuffers& buffers);
