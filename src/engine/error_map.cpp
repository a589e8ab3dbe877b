/*
 * Sorts wrong words into the cells of the buffer they lie in, then sums, merges and draws those
 * counts. Comparison walks a stretch cell by cell, while a stretch with a known count skips it
 * when one cell holds it all.
 */
#include "engine/error_map.h"

#include <algorithm>

std::size_t error_map_cell(std::uint64_t offset, std::uint64_t size)
{
    // Keeps the division from a zero size and puts offsets past the end in the last cell.
    if (size == 0 || offset >= size) return error_map_cells - 1;
    return static_cast<std::size_t>(offset * error_map_cells / size);
}

void map_errors(ErrorMap& map, std::uint64_t size, std::uint64_t offset, const std::uint32_t* read,
                const std::uint32_t* expected, std::size_t count)
{
    // The stretch is cut where a cell ends, so each word costs one compare.
    std::size_t first = 0;
    while (first < count) {
        const std::uint64_t at = offset + 4 * static_cast<std::uint64_t>(first);
        const std::size_t cell = error_map_cell(at, size);
        // The first byte of the next cell: a word from there on belongs to it.
        const std::uint64_t next_cell = ((cell + 1) * size + error_map_cells - 1) / error_map_cells;
        std::size_t words = count - first;
        // Rounding up keeps a word that starts before the boundary in this cell: with 64040 bytes,
        // cell 0 gives next_cell 1001 and (1001 + 3) / 4 = 251 words, the last starting at byte
        // 1000. The last cell takes all that remains.
        if (cell + 1 < error_map_cells)
            words = static_cast<std::size_t>(std::min<std::uint64_t>(words, (next_cell - at + 3) / 4));
        std::uint64_t wrong = 0;
        for (std::size_t j = first; j < first + words; ++j) wrong += read[j] != expected[j];
        map[cell] += wrong;
        first += words;
    }
}

void map_known_errors(ErrorMap& map, std::uint64_t size, std::uint64_t offset, const std::uint32_t* read,
                      const std::uint32_t* expected, std::size_t count, std::uint64_t wrong)
{
    // Cells never decrease with the offset, so equal cells for the first and last word cover those
    // between.
    const std::size_t cell = error_map_cell(offset, size);
    if (count == 0 || cell != error_map_cell(offset + 4 * static_cast<std::uint64_t>(count - 1), size))
        map_errors(map, size, offset, read, expected, count);
    else
        map[cell] += wrong;
}

void add_error_map(ErrorMap& into, const ErrorMap& more)
{
    for (std::size_t cell = 0; cell < error_map_cells; ++cell) into[cell] += more[cell];
}

std::uint64_t mapped_errors(const ErrorMap& map)
{
    std::uint64_t total = 0;
    for (std::uint64_t count : map) total += count;
    return total;
}

std::string error_map_text(const ErrorMap& map)
{
    const std::uint64_t total = mapped_errors(map);
    std::string text;
    for (std::uint64_t count : map) {
        // Multiplying instead of dividing keeps the limits exact: of 10000 errors, 99 gives ':'
        // and 100 gives '+'.
        if (count == 0)
            text += '.';
        else if (count * 100 < total)
            text += ':';
        else if (count * 10 < total)
            text += '+';
        else
            text += '#';
    }
    return text;
}
