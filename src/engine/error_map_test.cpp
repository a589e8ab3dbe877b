#include "engine/error_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A buffer whose size is not a multiple of 64 words, so that cells end
// inside words and a stretch of words crosses cell boundaries.
TEST(ErrorMap, StretchesAreCountedIntoTheCellsTheyCross)
{
    const std::uint64_t size = 64 * 1000 + 40;  // bytes; a cell is 1000.625 bytes
    const std::size_t words = static_cast<std::size_t>(size / 4);
    std::vector<std::uint32_t> expected(words, 0);
    std::vector<std::uint32_t> read(words, 0);
    for (std::size_t w = 0; w < words; ++w) read[w] = 1;  // every word wrong

    ErrorMap whole{};
    map_errors(whole, size, 0, read.data(), expected.data(), words);
    ErrorMap pieces{};
    for (std::size_t first = 0; first < words; first += 77)  // stretches of odd lengths
        map_errors(pieces, size, 4 * first, read.data() + first, expected.data() + first,
                   std::min<std::size_t>(77, words - first));

    EXPECT_EQ(mapped_errors(whole), words);
    EXPECT_EQ(pieces, whole);
    for (std::size_t cell = 0; cell < error_map_cells; ++cell) {
        // Each word goes to the cell its offset falls in.
        std::uint64_t in_cell = 0;
        for (std::size_t w = 0; w < words; ++w) in_cell += error_map_cell(4 * w, size) == cell;
        EXPECT_EQ(whole[cell], in_cell) << "cell " << cell;
    }
    EXPECT_EQ(error_map_cell(size - 4, size), error_map_cells - 1);
}

TEST(ErrorMap, RightWordsAreNotCounted)
{
    const std::uint32_t expected[4] = {5, 5, 5, 5};
    const std::uint32_t read[4] = {5, 4, 5, 7};
    ErrorMap map{};
    map_errors(map, 4096, 1024, read, expected, 4);  // cell 16 of 64-byte cells
    EXPECT_EQ(map[16], 2u);
    EXPECT_EQ(mapped_errors(map), 2u);
}

TEST(ErrorMap, MarksShowEachCellsShareOfTheErrors)
{
    ErrorMap map{};  // 10000 errors in all
    map[0] = 1000;   // 10 %: '#'
    map[1] = 100;    // 1 %: '+'
    map[2] = 99;     // under 1 %: ':'
    map[62] = 999;   // under 10 %: '+'
    map[63] = 7802;
    EXPECT_EQ(error_map_text(map), std::string("#+:") + std::string(59, '.') + "+#");
    EXPECT_EQ(error_map_text(ErrorMap{}), std::string(64, '.'));
}

}  // namespace
