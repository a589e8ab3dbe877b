// The loops over every word of a tile that memory full of wrong words makes
// hot, at a small fixed cost per word however many bits are wrong. Each is
// compiled twice, for every x86-64 processor and for those with AVX2, which
// do twice the work per instruction; the processor picks at run time.
#pragma once

#include <cstddef>
#include <cstdint>

struct TileSummary {
    std::size_t wrong = 0;      // words that differ from the expected ones
    std::uint32_t read_1 = 0;   // bits some wrong word read as 1 where 0 was written
    std::uint32_t read_0 = 0;   // bits some wrong word read as 0 where 1 was written
};

TileSummary summarise_tile(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count);

// Whether each of `count` words holds its index (first_index, first_index +
// 1, ... modulo 2^32): the address pattern's check of a tile, in one read.
bool holds_word_indices(const std::uint32_t* words, std::uint64_t first_index, std::size_t count);
// Writes the address pattern's words: `count` word indices from
// first_index on, which wrap modulo 2^32 above 16 GiB.
void fill_word_indices(std::uint32_t* words, std::uint64_t first_index, std::size_t count);

// For every bit b, adds to wrong[b] the words whose bit b differs between
// `read` and `expected` and, when `read_1` is not null, to read_1[b] those
// of them whose bit b reads 1.
void count_wrong_bits(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                      std::uint64_t* wrong, std::uint64_t* read_1);

// The hash bucket of each word's mask (read XOR expected) among
// `mask_buckets_count`; a right word (mask 0) gets the bucket
// `mask_buckets_count`, which never holds a mask.
const unsigned mask_bucket_bits = 13;
const std::uint32_t mask_buckets_count = 1u << mask_bucket_bits;
std::uint32_t mask_bucket(std::uint32_t mask);
void mask_buckets(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                  std::uint16_t* buckets);
