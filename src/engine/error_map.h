// Where in the tested buffer the wrong words lie: the buffer cut into 64
// equal cells, each counting the wrong words whose offset falls in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t error_map_cells = 64;
using ErrorMap = std::array<std::uint64_t, error_map_cells>;

// The cell of the byte at `offset` in a buffer of `size` bytes.
std::size_t error_map_cell(std::uint64_t offset, std::uint64_t size);

// Counts the words of `read` that differ from `expected`, `count` words from
// byte `offset` on, into the cells of a buffer of `size` bytes.
void map_errors(ErrorMap& map, std::uint64_t size, std::uint64_t offset, const std::uint32_t* read,
                const std::uint32_t* expected, std::size_t count);

// As map_errors, for a stretch known to hold `wrong` wrong words: only a
// stretch that crosses into another cell is compared again.
void map_known_errors(ErrorMap& map, std::uint64_t size, std::uint64_t offset, const std::uint32_t* read,
                      const std::uint32_t* expected, std::size_t count, std::uint64_t wrong);

void add_error_map(ErrorMap& into, const ErrorMap& more);
std::uint64_t mapped_errors(const ErrorMap& map);

// One character per cell for its share of all mapped errors: '.' none,
// ':' under 1 %, '+' under 10 %, '#' 10 % or more.
std::string error_map_text(const ErrorMap& map);
