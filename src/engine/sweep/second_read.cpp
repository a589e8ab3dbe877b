#include "engine/sweep/second_read.h"

#include <algorithm>

// So that memory where every word is wrong still verifies near the link's
// rate.
std::uint64_t second_read_budget(std::uint64_t size, std::uint64_t chunk)
{
    return std::min(64 * chunk, std::max(chunk, size / 8));
}

void class_second_read(SecondReadCounts& counts, bool constant, std::uint32_t value, std::uint64_t first_index,
                       const std::uint32_t* first, const std::uint32_t* second, std::size_t words)
{
    std::uint64_t stored = 0;
    std::uint64_t read_only = 0;
    std::uint64_t changing = 0;
    std::uint32_t repeated = 0;
    std::uint32_t not_repeated = 0;
    const std::uint32_t index = static_cast<std::uint32_t>(first_index);
    // Without branches, so that memory where every word is wrong costs no
    // more than memory where few are.
    for (std::size_t j = 0; j < words; ++j) {
        const std::uint32_t expected = constant ? value : index + static_cast<std::uint32_t>(j);
        const unsigned wrong = first[j] != expected;
        const unsigned same = second[j] == first[j];
        const unsigned right = second[j] == expected;
        stored += wrong & same;
        read_only += wrong & right;
        changing += wrong & (1u ^ (same | right));
        // Per bit: a wrong bit that reads the same again, or not.
        const std::uint32_t wrong_bits = first[j] ^ expected;
        const std::uint32_t moved_bits = first[j] ^ second[j];
        repeated |= wrong_bits & ~moved_bits;
        not_repeated |= wrong_bits & moved_bits;
    }
    counts.bits_repeated |= repeated;
    counts.bits_not_repeated |= not_repeated;
    counts.stored += stored;
    counts.read_only += read_only;
    counts.changing += changing;
}
