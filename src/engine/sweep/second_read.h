// The second read of a diagnosed pass: a chunk that held wrong words is
// read once more, as it is now, without being written again, and each of
// its wrong words is classed by what it holds the second time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sweep/sweep_result.h"

// Bytes a diagnosed pass may read a second time: at most 64 of its failing
// chunks, and no more than an eighth of the buffer.
std::uint64_t second_read_budget(std::uint64_t size, std::uint64_t chunk);

// Classes the words of a chunk that were wrong on its `first` read by the
// `second`: the same wrong value again (stored), right this time
// (read-only), or another value (changing).
void class_second_read(SecondReadCounts& counts, bool constant, std::uint32_t value, std::uint64_t first_index,
                       const std::uint32_t* first, const std::uint32_t* second, std::size_t words);
