// The chunks of a pass that held wrong words, as far as the complement
// check will write them again: the first of them within a budget of bytes
// (the second read's).
#pragma once

#include <cstdint>
#include <vector>

// Offset and length of a chunk that failed, and the data bits first found
// wrong in it.
struct ChunkSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t new_bits = 0;
};

struct FailingChunks {
    std::vector<ChunkSpan> spans;
    std::uint64_t budget = 0;

    void start(std::uint64_t bytes)
    {
        spans.clear();
        budget = bytes;
    }
    void note(std::uint64_t offset, std::uint64_t length, std::uint32_t new_bits)
    {
        if (length > budget)
            return;
        budget -= length;
        spans.push_back({offset, length, new_bits});
    }
};
