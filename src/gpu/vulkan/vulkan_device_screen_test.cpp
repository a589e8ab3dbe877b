// The device screen's compute shaders on the real driver: planted wrong
// words counted bit by bit and their chunks flagged, across pieces, with
// either counting shader, and the engine's own proof passed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/sweep/screen_proof.h"
#include "gpu/vulkan/vulkan_pieces.h"
#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

using VulkanScreen = VulkanDriverTest;

constexpr std::uint64_t piece = piece_alignment;
constexpr std::uint64_t chunk = 16 * 1024;

struct Variant {
    const char* name;
    bool ballot;
};
const Variant variants[] = {{"ballot", true}, {"plain atomics", false}};

// Words planted with known wrong bits, among them either side of a piece
// boundary and the allocation's last word.
struct Plant {
    std::uint64_t offset;
    std::uint32_t flipped;
};
const Plant plants[] = {
    {0, 0x80000001u},
    {piece - 4, 1u << 7},
    {piece, 1u << 7},
    {2 * piece + 1000 * 4, 0xF0u},
    {4 * piece - 4, 1u << 31},
};

// The screen's findings for `pattern` with the plants in it, and what the
// host knows them to be.
void expect_plants_found(VulkanMemoryBackend& backend, DeviceScreen& screen, const TestPattern& pattern)
{
    std::string error;
    ScreenFindings truth;
    for (const Plant& plant : plants) {
        const std::uint32_t written = expected_word(pattern, plant.offset);
        const std::uint32_t wrong = written ^ plant.flipped;
        ASSERT_TRUE(backend.write(plant.offset, &wrong, 4, error)) << error;
        ++truth.mismatches;
        for (int bit = 0; bit < 32; ++bit)
            if ((plant.flipped >> bit) & 1u) ++((wrong >> bit) & 1u ? truth.read_as_1 : truth.read_as_0)[bit];
        if (truth.flagged_chunks.empty() || truth.flagged_chunks.back() != plant.offset / chunk)
            truth.flagged_chunks.push_back(plant.offset / chunk);
    }
    ScreenFindings found;
    ASSERT_TRUE(screen.clear(error) && screen.screen(0, backend.size(), pattern, error) && screen.collect(found, error))
        << error;
    EXPECT_EQ(found.mismatches, truth.mismatches);
    EXPECT_EQ(found.read_as_1, truth.read_as_1);
    EXPECT_EQ(found.read_as_0, truth.read_as_0);
    EXPECT_EQ(found.flagged_chunks, truth.flagged_chunks);
}

TEST_F(VulkanScreen, PlantedWordsCountedAndFlaggedByEitherShader)
{
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        if (variant.ballot && !chosen_->subgroup_ballot) continue;
        auto backend = make_backend();
        backend->set_piece_limit(piece);
        std::string error, disagreement;
        ASSERT_TRUE(backend->allocate(4 * piece, error)) << error;
        auto* screen = static_cast<VulkanDeviceScreen*>(backend->device_screen());
        screen->allow_ballot(variant.ballot);
        ASSERT_TRUE(screen->prepare(chunk, error)) << error;
        EXPECT_EQ(screen->uses_ballot(), variant.ballot);
        ASSERT_TRUE(screen->clear_checked(disagreement, error)) << error;
        EXPECT_EQ(disagreement, "");

        ASSERT_TRUE(backend->fill(0, backend->size() / 4, 0x0F0F0F0Fu, error)) << error;
        expect_plants_found(*backend, *screen, TestPattern{"constant", Constant, 0x0F0F0F0Fu, 0});

        // The address pattern, written by the fill shader across the pieces.
        ASSERT_TRUE(screen->fill_word_indices(0, backend->size(), error)) << error;
        std::uint32_t words[2] = {};
        ASSERT_TRUE(backend->read(piece - 4, words, 8, error)) << error;
        EXPECT_EQ(words[0], piece / 4 - 1);
        EXPECT_EQ(words[1], piece / 4);
        expect_plants_found(*backend, *screen, TestPattern{"address", AddressAsData, 0, 0});
    }
}

// Many wrong words in one subgroup and workgroup: the ballot's bit planes
// carry, and adding them up after every pass loses nothing.
TEST_F(VulkanScreen, MemoryFullOfWrongWordsCountedExactly)
{
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        if (variant.ballot && !chosen_->subgroup_ballot) continue;
        auto backend = make_backend();
        std::string error;
        ASSERT_TRUE(backend->allocate(8u << 20, error)) << error;
        auto* screen = static_cast<VulkanDeviceScreen*>(backend->device_screen());
        screen->allow_ballot(variant.ballot);
        ASSERT_TRUE(screen->prepare(1u << 20, error)) << error;
        ASSERT_TRUE(backend->fill(0, backend->size() / 4, 0xFFFF0001u, error)) << error;
        ScreenFindings found;
        ASSERT_TRUE(screen->screen(0, backend->size(), TestPattern{"zeros", Constant, 0, 0}, error) &&
                    screen->collect(found, error))
            << error;
        const std::uint64_t words = backend->size() / 4;
        EXPECT_EQ(found.mismatches, words);
        EXPECT_EQ(found.read_as_1[0], words);
        EXPECT_EQ(found.read_as_1[1], 0u);
        EXPECT_EQ(found.read_as_1[16], words);
        EXPECT_EQ(found.read_as_0[0], 0u);
        EXPECT_EQ(found.flagged_chunks.size(), 8u);
    }
}

// Ranges that start or end off the shaders' 16-byte loads: the words before
// the first whole group and after the last are checked one by one, and a
// wrong word just outside the range is not counted.
TEST_F(VulkanScreen, RangesOffTheSixteenByteLoadsCountTheirEdgeWordsOnly)
{
    const struct {
        std::uint64_t first, end;
    } ranges[] = {
        {4, 64 * 1024 - 4}, {8, 8 + 12}, {12, 16}, {piece - 12, piece + 20}, {0, 4}, {20, 20 + 4096 + 8},
    };
    const TestPattern patterns[] = {{"constant", Constant, 0x0F0F0F0Fu, 0}, {"address", AddressAsData, 0, 0}};
    for (const Variant& variant : variants) {
        if (variant.ballot && !chosen_->subgroup_ballot) continue;
        auto backend = make_backend();
        backend->set_piece_limit(piece);
        std::string error;
        ASSERT_TRUE(backend->allocate(2 * piece, error)) << error;
        auto* screen = static_cast<VulkanDeviceScreen*>(backend->device_screen());
        screen->allow_ballot(variant.ballot);
        ASSERT_TRUE(screen->prepare(chunk, error)) << error;
        for (const TestPattern& pattern : patterns) {
            const bool filled = pattern.kind == Constant ? backend->fill(0, backend->size() / 4, pattern.value, error)
                                                         : screen->fill_word_indices(0, backend->size(), error);
            ASSERT_TRUE(filled) << error;
            for (const auto& range : ranges) {
                SCOPED_TRACE(std::string(variant.name) + ", " + pattern.name + ", from " +
                             std::to_string(range.first) + " to " + std::to_string(range.end));
                // Bit 3 wrong in the first word, bit 29 in the last, bit 11 in the words either side.
                const std::uint64_t before = range.first >= 4 ? range.first - 4 : range.end;
                const std::vector<std::pair<std::uint64_t, std::uint32_t>> planted = {
                    {range.first, 1u << 3}, {range.end - 4, 1u << 29}, {before, 1u << 11}, {range.end, 1u << 11}};
                for (const auto& [at, flip] : planted) {
                    const std::uint32_t wrong = expected_word(pattern, at) ^ flip;
                    ASSERT_TRUE(backend->write(at, &wrong, 4, error)) << error;
                }
                ScreenFindings found;
                ASSERT_TRUE(screen->clear(error) &&
                            screen->screen(range.first, range.end - range.first, pattern, error) &&
                            screen->collect(found, error))
                    << error;
                const bool one_word = range.end - range.first == 4;
                EXPECT_EQ(found.mismatches, one_word ? 1u : 2u);
                EXPECT_EQ(found.read_as_1[3] + found.read_as_0[3], one_word ? 0u : 1u);
                EXPECT_EQ(found.read_as_1[29] + found.read_as_0[29], 1u);
                EXPECT_EQ(found.read_as_1[11] + found.read_as_0[11], 0u);
                for (const auto& planted_word : planted) {
                    const std::uint32_t right = expected_word(pattern, planted_word.first);
                    ASSERT_TRUE(backend->write(planted_word.first, &right, 4, error)) << error;
                }
            }
        }
    }
}

TEST_F(VulkanScreen, PassesTheEnginesProof)
{
    auto backend = make_backend();
    backend->set_piece_limit(4 * piece);
    std::string error, reason;
    ASSERT_TRUE(backend->allocate(3 * 4 * piece + 4096, error)) << error;
    const TestPattern pattern{"ones", Constant, 0xFFFFFFFFu, 0};
    ASSERT_TRUE(backend->fill(0, backend->size() / 4, pattern.value, error)) << error;
    ASSERT_TRUE(prove_screen(*backend, *backend->device_screen(), pattern, nullptr, reason, error)) << error;
    EXPECT_EQ(reason, "");
}

TEST_F(VulkanScreen, TheProofRefusesAShaderBlindToOneBit)
{
    auto backend = make_backend();
    std::string error, reason;
    ASSERT_TRUE(backend->allocate(3 * 4 * piece, error)) << error;
    auto* screen = static_cast<VulkanDeviceScreen*>(backend->device_screen());
    screen->use_verify_code(verify_words_blind_bit0_spirv, verify_words_blind_bit0_spirv_words);
    const TestPattern pattern{"ones", Constant, 0xFFFFFFFFu, 0};
    ASSERT_TRUE(backend->fill(0, backend->size() / 4, pattern.value, error)) << error;
    ASSERT_TRUE(prove_screen(*backend, *screen, pattern, nullptr, reason, error)) << error;
    EXPECT_NE(reason.find("the GPU verify kernel "), std::string::npos) << reason;
}

// A ballot shader that counts only the low half of each subgroup (as one
// reading half of a 64-wide wave's ballot would) flags every wrong chunk
// and counts a lone word right; the proof must still refuse it. lavapipe's
// subgroup is as wide as LP_NATIVE_VECTOR_WIDTH makes it (4, 8 or 16).
TEST_F(VulkanScreen, TheProofRefusesABallotThatDropsHighLanes)
{
    if (!chosen_->subgroup_ballot || chosen_->subgroup_size < 2) GTEST_SKIP() << "no subgroup ballot";
    auto backend = make_backend();
    std::string error, reason;
    ASSERT_TRUE(backend->allocate(64 * piece, error)) << error;
    auto* screen = static_cast<VulkanDeviceScreen*>(backend->device_screen());
    screen->use_verify_code(verify_words_ballot_high_lanes_dropped_spirv,
                            verify_words_ballot_high_lanes_dropped_spirv_words);
    const TestPattern pattern{"address", AddressAsData, 0, 0};
    std::vector<std::uint32_t> words(static_cast<std::size_t>(backend->size() / 4));
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i);
    ASSERT_TRUE(backend->write(0, words.data(), backend->size(), error)) << error;
    ASSERT_TRUE(prove_screen(*backend, *screen, pattern, nullptr, reason, error)) << error;
    EXPECT_NE(reason.find("the GPU verify kernel counted"), std::string::npos)
        << "subgroup size " << chosen_->subgroup_size << ": " << reason;
}

}  // namespace
