#include "gpu/vulkan/vulkan_pieces.h"

#include <algorithm>

std::uint64_t piece_size_limit(std::uint64_t total, std::uint64_t max_allocation, std::uint64_t max_buffer,
                               std::uint64_t cap)
{
    std::uint64_t limit = total;
    for (std::uint64_t bound : {max_allocation, max_buffer, cap})
        if (bound > 0) limit = std::min(limit, bound);
    return limit;
}

std::vector<std::uint64_t> plan_pieces(std::uint64_t total, std::uint64_t limit)
{
    const std::uint64_t most = std::max(piece_alignment, limit / piece_alignment * piece_alignment);
    std::vector<std::uint64_t> pieces;
    for (std::uint64_t left = total; left > 0;) {
        const std::uint64_t piece = std::min(left, most);
        pieces.push_back(piece);
        left -= piece;
    }
    return pieces;
}

std::vector<PieceSpan> spans_of(const std::vector<std::uint64_t>& pieces, std::uint64_t offset, std::uint64_t bytes)
{
    std::vector<PieceSpan> spans;
    std::uint64_t start = 0;  // of the piece in the logical range
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < pieces.size() && done < bytes; ++i) {
        const std::uint64_t end = start + pieces[i];
        const std::uint64_t at = offset + done;
        if (at < end) {
            const std::uint64_t take = std::min(bytes - done, end - at);
            spans.push_back({i, at - start, take, done});
            done += take;
        }
        start = end;
    }
    return spans;
}

std::vector<PieceCopy> copies_of(const std::vector<std::uint64_t>& pieces, std::uint64_t source,
                                 std::uint64_t destination, std::uint64_t bytes)
{
    std::vector<PieceCopy> copies;
    // Each source span is cut where the destination crosses into another piece.
    for (const PieceSpan& from : spans_of(pieces, source, bytes)) {
        for (const PieceSpan& to : spans_of(pieces, destination + from.done, from.bytes))
            copies.push_back({from.piece, from.offset + to.done, to.piece, to.offset, to.bytes});
    }
    return copies;
}
