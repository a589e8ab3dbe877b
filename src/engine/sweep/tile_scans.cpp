#include "engine/sweep/tile_scans.h"

#include <cstring>

#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

typedef std::uint64_t Vec __attribute__((vector_size(32)));  // eight words
const std::size_t vec_words = 8;
const std::size_t block_words = 16 * vec_words;
// A byte lane of the 16s counts one block at most; flushed well before 255.
const std::size_t blocks_per_flush = 240;

ALWAYS_INLINE void load(Vec& v, const std::uint32_t* words)
{
    std::memcpy(&v, words, sizeof v);
}

ALWAYS_INLINE void carry_save_add(Vec& high, Vec& low, const Vec& a, const Vec& b, const Vec& c)
{
    const Vec u = a ^ b;
    high = (a & b) | (u & c);
    low = u ^ c;
}

// Adds each set bit of `v`, times `weight`, to the count of its bit within its word.
ALWAYS_INLINE void add_bits(const Vec& v, std::uint64_t weight, std::uint64_t* counts)
{
    for (int lane = 0; lane < 4; ++lane)
        for (unsigned k = 0; k < 64; ++k)
            counts[k % 32] += weight * ((v[lane] >> k) & 1u);
}

// Per-bit counts as a positional population count: a tree of carry-save
// adders turns 16 vectors of words into one vector of 16s, whose bits go
// into byte lanes; a few logic operations per word in all.
struct BitCounter {
    Vec ones{}, twos{}, fours{}, eights{};
    Vec sixteens_lanes[8]{};  // bit 8m + j of each 64 bits in byte m of sixteens_lanes[j]

    ALWAYS_INLINE void add_block(const Vec* in)
    {
        Vec twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens;
        carry_save_add(twos_a, ones, ones, in[0], in[1]);
        carry_save_add(twos_b, ones, ones, in[2], in[3]);
        carry_save_add(fours_a, twos, twos, twos_a, twos_b);
        carry_save_add(twos_a, ones, ones, in[4], in[5]);
        carry_save_add(twos_b, ones, ones, in[6], in[7]);
        carry_save_add(fours_b, twos, twos, twos_a, twos_b);
        carry_save_add(eights_a, fours, fours, fours_a, fours_b);
        carry_save_add(twos_a, ones, ones, in[8], in[9]);
        carry_save_add(twos_b, ones, ones, in[10], in[11]);
        carry_save_add(fours_a, twos, twos, twos_a, twos_b);
        carry_save_add(twos_a, ones, ones, in[12], in[13]);
        carry_save_add(twos_b, ones, ones, in[14], in[15]);
        carry_save_add(fours_b, twos, twos, twos_a, twos_b);
        carry_save_add(eights_b, fours, fours, fours_a, fours_b);
        carry_save_add(sixteens, eights, eights, eights_a, eights_b);
        for (unsigned j = 0; j < 8; ++j)
            sixteens_lanes[j] += (sixteens >> j) & 0x0101010101010101ull;
    }

    ALWAYS_INLINE void flush_sixteens(std::uint64_t* counts)
    {
        for (unsigned j = 0; j < 8; ++j) {
            for (int lane = 0; lane < 4; ++lane)
                for (unsigned m = 0; m < 8; ++m)
                    counts[(8 * m + j) % 32] += 16 * ((sixteens_lanes[j][lane] >> (8 * m)) & 0xFFu);
            sixteens_lanes[j] = Vec{};
        }
    }

    ALWAYS_INLINE void finish(std::uint64_t* counts)
    {
        flush_sixteens(counts);
        add_bits(ones, 1, counts);
        add_bits(twos, 2, counts);
        add_bits(fours, 4, counts);
        add_bits(eights, 8, counts);
    }
};

ALWAYS_INLINE void count_wrong_bits_body(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                              std::uint64_t* wrong, std::uint64_t* read_1)
{
    BitCounter wrong_counter;
    BitCounter read_1_counter;
    const std::size_t blocks = count / block_words;
    for (std::size_t block = 0; block < blocks; ++block) {
        Vec x[16];
        Vec x1[16];
        for (std::size_t i = 0; i < 16; ++i) {
            Vec actual, wanted;
            load(actual, read + block * block_words + i * vec_words);
            load(wanted, expected + block * block_words + i * vec_words);
            x[i] = actual ^ wanted;
            x1[i] = x[i] & actual;
        }
        wrong_counter.add_block(x);
        if (read_1 != nullptr)
            read_1_counter.add_block(x1);
        if ((block + 1) % blocks_per_flush == 0) {
            wrong_counter.flush_sixteens(wrong);
            if (read_1 != nullptr)
                read_1_counter.flush_sixteens(read_1);
        }
    }
    wrong_counter.finish(wrong);
    if (read_1 != nullptr)
        read_1_counter.finish(read_1);

    for (std::size_t j = blocks * block_words; j < count; ++j) {
        const std::uint32_t x = read[j] ^ expected[j];
        for (std::uint32_t rest = x; rest != 0; rest &= rest - 1) {
            const unsigned b = static_cast<unsigned>(__builtin_ctz(rest));
            ++wrong[b];
            if (read_1 != nullptr)
                read_1[b] += (read[j] >> b) & 1u;
        }
    }
}

ALWAYS_INLINE TileSummary summarise_tile_body(const std::uint32_t* read, const std::uint32_t* expected,
                                              std::size_t count)
{
    TileSummary summary;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t actual = read[j];
        const std::uint32_t x = actual ^ expected[j];
        summary.wrong += x != 0;
        summary.read_1 |= x & actual;
        summary.read_0 |= x & ~actual;
    }
    return summary;
}

// A fold of the mask's bits, which vectorises without a multiplication.
ALWAYS_INLINE std::uint32_t bucket_of(std::uint32_t mask)
{
    const std::uint32_t folded = (mask ^ (mask >> 13) ^ (mask >> 26)) & (mask_buckets_count - 1);
    return mask != 0 ? folded : mask_buckets_count;
}

ALWAYS_INLINE void mask_buckets_body(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                                     std::uint16_t* buckets)
{
    for (std::size_t j = 0; j < count; ++j)
        buckets[j] = static_cast<std::uint16_t>(bucket_of(read[j] ^ expected[j]));
}

ALWAYS_INLINE bool holds_word_indices_body(const std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    // Word indices wrap modulo 2^32 above 16 GiB, as the cast does.
    const std::uint32_t index = static_cast<std::uint32_t>(first_index);
    std::uint32_t differences = 0;
    for (std::size_t j = 0; j < count; ++j)
        differences |= words[j] ^ (index + static_cast<std::uint32_t>(j));
    return differences == 0;
}

#define WITH_AVX2 __attribute__((target("avx2")))

WITH_AVX2 bool holds_word_indices_avx2(const std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    return holds_word_indices_body(words, first_index, count);
}

WITH_AVX2 TileSummary summarise_tile_avx2(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count)
{
    return summarise_tile_body(read, expected, count);
}

WITH_AVX2 void count_wrong_bits_avx2(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                                     std::uint64_t* wrong, std::uint64_t* read_1)
{
    count_wrong_bits_body(read, expected, count, wrong, read_1);
}

WITH_AVX2 void mask_buckets_avx2(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                                 std::uint16_t* buckets)
{
    mask_buckets_body(read, expected, count, buckets);
}

// Read while static objects are made, which may be before the run-time
// library has looked at the processor: it is asked to first.
bool processor_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool has_avx2 = processor_has_avx2();

}  // namespace

TileSummary summarise_tile(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count)
{
    return has_avx2 ? summarise_tile_avx2(read, expected, count) : summarise_tile_body(read, expected, count);
}

bool holds_word_indices(const std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    // Memory full of wrong words is told by its first word.
    if (count != 0 && words[0] != static_cast<std::uint32_t>(first_index))
        return false;
    return has_avx2 ? holds_word_indices_avx2(words, first_index, count)
                    : holds_word_indices_body(words, first_index, count);
}

void fill_word_indices(std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    const std::uint32_t index = static_cast<std::uint32_t>(first_index);
    for (std::size_t j = 0; j < count; ++j)
        words[j] = index + static_cast<std::uint32_t>(j);
}

void count_wrong_bits(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                      std::uint64_t* wrong, std::uint64_t* read_1)
{
    if (has_avx2)
        count_wrong_bits_avx2(read, expected, count, wrong, read_1);
    else
        count_wrong_bits_body(read, expected, count, wrong, read_1);
}

std::uint32_t mask_bucket(std::uint32_t mask)
{
    return bucket_of(mask);
}

void mask_buckets(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count, std::uint16_t* buckets)
{
    if (has_avx2)
        mask_buckets_avx2(read, expected, count, buckets);
    else
        mask_buckets_body(read, expected, count, buckets);
}
