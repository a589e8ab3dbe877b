// The device screen's compute shaders on the real driver: planted wrong
// words counted bit by bit and their chunks flagged, across pieces, with
// either counting shader, and the engine's own proof passed.
#include <gtest/gtest.h>

#include <atomic>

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
// carry, and its flushes every 255 rounds lose nothing.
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
    EXPECT_NE(reason.find("the GPU verify kernel m"), std::string::npos) << reason;
}

}  // namespace
