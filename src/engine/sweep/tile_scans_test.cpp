#include "engine/sweep/tile_scans.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Counted one bit at a time.
void reference_counts(const std::vector<std::uint32_t>& read, const std::vector<std::uint32_t>& expected,
                      std::size_t count, std::array<std::uint64_t, 32>& wrong, std::array<std::uint64_t, 32>& read_1)
{
    for (std::size_t j = 0; j < count; ++j)
        for (unsigned b = 0; b < 32; ++b)
            if (((read[j] ^ expected[j]) >> b) & 1u) {
                ++wrong[b];
                read_1[b] += (read[j] >> b) & 1u;
            }
}

}  // namespace

// Lengths around the 128-word blocks of the adder tree and past the point
// where its byte counters are emptied; random words (every bit wrong about
// half the time) and a few wrong bits in a constant pattern.
TEST(TileScans, WrongBitCountsMatchACountBitByBit)
{
    const std::size_t longest = 40000;
    std::vector<std::uint32_t> garbage(longest), constant(longest, 0xAAAAAAAAu), sparse(longest, 0xAAAAAAAAu),
        indices(longest);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t j = 0; j < longest; ++j) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        garbage[j] = static_cast<std::uint32_t>(state >> 16);
        indices[j] = static_cast<std::uint32_t>(j);
        if (j % 97 == 5)
            sparse[j] ^= 1u << (j % 32);
    }
    struct Case {
        const char* name;
        const std::vector<std::uint32_t>& read;
        const std::vector<std::uint32_t>& expected;
    };
    for (const Case& c : {Case{"garbage over a constant", garbage, constant},
                          Case{"garbage over word indices", garbage, indices},
                          Case{"a few wrong bits", sparse, constant}}) {
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128},
                                  std::size_t{16384}, std::size_t{16383}, std::size_t{30720}, longest}) {
            std::array<std::uint64_t, 32> wrong{}, read_1{}, want_wrong{}, want_read_1{}, wrong_only{};
            count_wrong_bits(c.read.data(), c.expected.data(), count, wrong.data(), read_1.data());
            count_wrong_bits(c.read.data(), c.expected.data(), count, wrong_only.data(), nullptr);
            reference_counts(c.read, c.expected, count, want_wrong, want_read_1);
            EXPECT_EQ(wrong, want_wrong) << c.name << ", " << count << " words";
            EXPECT_EQ(read_1, want_read_1) << c.name << ", " << count << " words";
            EXPECT_EQ(wrong_only, want_wrong) << c.name << ", " << count << " words";
        }
    }
}
