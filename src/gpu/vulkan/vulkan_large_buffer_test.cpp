// The device screen over buffers far larger than the machine's memory:
// many pieces bound to one allocation (buffers may alias memory), so that a
// word planted once stands at the same place in every piece. Offsets past
// 4 GiB cross into other pieces and windows, and at 16 GiB the word index
// passes 2^32, where the address pattern wraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/test_patterns.h"
#include "gpu/vulkan/vulkan_device_screen.h"
#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t gib = 1ull << 30;
constexpr std::uint64_t piece_bytes = 256 * mib;
constexpr std::uint64_t chunk = 1 * mib;

// `count` pieces of piece_bytes, all on one allocation of piece_bytes.
class AliasedPieces {
public:
    AliasedPieces(VulkanDevice& device, std::size_t count) : device_(device)
    {
        const VulkanDeviceApi& api = device.api();
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = piece_bytes;
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                     VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        for (std::size_t i = 0; i < count; ++i) {
            VulkanBuffer piece;
            if (api.vkCreateBuffer(device.handle(), &info, nullptr, &piece.buffer) != VK_SUCCESS) return;
            piece.bytes = piece_bytes;
            pieces.push_back(piece);
            sizes.push_back(piece_bytes);
        }
        VkMemoryRequirements needs{};
        api.vkGetBufferMemoryRequirements(device.handle(), pieces[0].buffer, &needs);
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = needs.size;
        const int type = choose_memory_type(device.memory(), needs.memoryTypeBits,
                                            device_memory_wish(device.info().heap_index));
        if (type < 0) return;
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
        if (api.vkAllocateMemory(device.handle(), &allocate, nullptr, &memory_) != VK_SUCCESS) return;
        for (const VulkanBuffer& piece : pieces)
            if (api.vkBindBufferMemory(device.handle(), piece.buffer, memory_, 0) != VK_SUCCESS) return;
        ready = true;
    }
    ~AliasedPieces()
    {
        const VulkanDeviceApi& api = device_.api();
        api.vkDeviceWaitIdle(device_.handle());
        for (const VulkanBuffer& piece : pieces) api.vkDestroyBuffer(device_.handle(), piece.buffer, nullptr);
        if (memory_ != VK_NULL_HANDLE) api.vkFreeMemory(device_.handle(), memory_, nullptr);
    }

    // Writes `value` over [offset, offset + bytes) of the shared memory.
    bool fill(std::uint64_t offset, std::uint64_t bytes, std::uint32_t value, std::string& error)
    {
        return device_.run(
            [&](VkCommandBuffer commands) {
                device_.api().vkCmdFillBuffer(commands, pieces[0].buffer, offset, bytes, value);
            },
            error);
    }

    std::vector<VulkanBuffer> pieces;
    std::vector<std::uint64_t> sizes;
    bool ready = false;

private:
    VulkanDevice& device_;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

class VulkanLargeBuffer : public VulkanDriverTest {
protected:
    void SetUp() override
    {
        VulkanDriverTest::SetUp();
        if (IsSkipped()) return;
        device_ = std::make_unique<VulkanDevice>(*instance_);
        std::string error;
        ASSERT_TRUE(device_->create(*chosen_, error)) << error;
    }
    void TearDown() override
    {
        device_.reset();
        VulkanDriverTest::TearDown();
    }

    ScreenFindings screened(VulkanDeviceScreen& screen, std::uint64_t offset, std::uint64_t bytes,
                            const TestPattern& pattern)
    {
        std::string error;
        ScreenFindings found;
        EXPECT_TRUE(screen.clear(error) && screen.screen(offset, bytes, pattern, error) && screen.collect(found, error))
            << error;
        return found;
    }

    std::unique_ptr<VulkanDevice> device_;
};

// 4.5 GiB of zeros with one word wrong in bit 5 at the same place of each
// of its 18 pieces: all 18 counted, each chunk flagged where it lies.
TEST_F(VulkanLargeBuffer, PastFourGibEveryPiecesFaultIsFoundAtItsOffset)
{
    AliasedPieces aliased(*device_, 18);
    ASSERT_TRUE(aliased.ready);
    std::string error;
    const std::uint64_t at = 100 * mib + 4 * 1234;
    ASSERT_TRUE(aliased.fill(0, piece_bytes, 0, error) && aliased.fill(at, 4, 1u << 5, error)) << error;
    VulkanDeviceScreen screen;
    screen.attach(*device_, aliased.pieces, aliased.sizes);
    ASSERT_TRUE(screen.prepare(chunk, error)) << error;
    const ScreenFindings found = screened(screen, 0, 18 * piece_bytes, TestPattern{"zeros", Constant, 0, 0});
    std::vector<std::uint64_t> chunks;
    for (std::uint64_t k = 0; k < 18; ++k) chunks.push_back((k * piece_bytes + at) / chunk);
    EXPECT_EQ(found.mismatches, 18u);
    EXPECT_EQ(found.read_as_1[5], 18u);
    EXPECT_EQ(found.flagged_chunks, chunks);
    screen.detach();
}

// At 16 GiB the word index is 2^32 again: piece 64 expects what piece 0
// holds (the address pattern from 0), the word before it 2^32 - 1.
TEST_F(VulkanLargeBuffer, AtSixteenGibTheAddressPatternWraps)
{
    AliasedPieces aliased(*device_, 65);
    ASSERT_TRUE(aliased.ready);
    std::string error;
    VulkanDeviceScreen screen;
    screen.attach(*device_, aliased.pieces, aliased.sizes);
    ASSERT_TRUE(screen.prepare(chunk, error)) << error;
    ASSERT_TRUE(screen.fill_word_indices(0, piece_bytes, error)) << error;
    const std::uint64_t at = 16 * gib + 3 * mib + 40;
    ASSERT_TRUE(aliased.fill(at - 16 * gib, 4, 0xFFFFFFFFu, error)) << error;
    const TestPattern address{"address", AddressAsData, 0, 0};

    ScreenFindings found = screened(screen, 16 * gib, 4 * mib, address);
    EXPECT_EQ(found.mismatches, 1u) << "only the planted word";
    EXPECT_EQ(found.flagged_chunks, std::vector<std::uint64_t>{at / chunk});
    // Piece 63's last word expects 2^32 - 1 and holds 2^26 - 1.
    found = screened(screen, 16 * gib - 4, 4, address);
    EXPECT_EQ(found.mismatches, 1u);
    EXPECT_EQ(found.read_as_0[26] + found.read_as_0[31], 2u);
    EXPECT_EQ(found.flagged_chunks, std::vector<std::uint64_t>{(16 * gib - 4) / chunk});
    screen.detach();
}

}  // namespace
