// One logical allocation made of several device allocations ("pieces"):
// a driver caps each allocation (maxMemoryAllocationSize), so a large test
// buffer is taken in pieces and addressed by byte offsets across them.
// Plain arithmetic, no Vulkan calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Granularity of a piece's size, so that every piece starts word-aligned
// and well aligned for copies.
constexpr std::uint64_t piece_alignment = 64 * 1024;

// The largest piece: within maxMemoryAllocationSize and maxBufferSize (a
// piece is one buffer on one allocation) and the tests' own cap, each 0
// when not set; `total` when none is.
std::uint64_t piece_size_limit(std::uint64_t total, std::uint64_t max_allocation, std::uint64_t max_buffer,
                               std::uint64_t cap);

// Sizes of the pieces for `total` bytes, none larger than `limit` (rounded
// down to piece_alignment, at least one alignment); the last takes the rest.
std::vector<std::uint64_t> plan_pieces(std::uint64_t total, std::uint64_t limit);

// A stretch of a logical range that lies in one piece.
struct PieceSpan {
    std::size_t piece = 0;
    std::uint64_t offset = 0;  // within the piece
    std::uint64_t bytes = 0;
    std::uint64_t done = 0;    // bytes of the range before this span
};

// The spans of [offset, offset + bytes), in order; the range must lie
// within the pieces.
std::vector<PieceSpan> spans_of(const std::vector<std::uint64_t>& pieces, std::uint64_t offset, std::uint64_t bytes);

// A device copy between two logical ranges, as region copies of which each
// has its source in one piece and its destination in one piece.
struct PieceCopy {
    std::size_t source_piece = 0;
    std::uint64_t source_offset = 0;
    std::size_t destination_piece = 0;
    std::uint64_t destination_offset = 0;
    std::uint64_t bytes = 0;
};

std::vector<PieceCopy> copies_of(const std::vector<std::uint64_t>& pieces, std::uint64_t source,
                                 std::uint64_t destination, std::uint64_t bytes);
