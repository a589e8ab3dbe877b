// The Vulkan backend on the machine's real driver: the memory backend's
// contract, and the pieces a large buffer is made of, which the engine
// never sees.
#include <gtest/gtest.h>

#include <numeric>

#include "gpu/vulkan/vulkan_pieces.h"
#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

using VulkanBackend = VulkanDriverTest;

constexpr std::uint64_t small_piece = piece_alignment;  // 64 KiB

std::vector<std::uint8_t> counting_bytes(std::size_t count, std::uint8_t start)
{
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

TEST_F(VulkanBackend, RangesAndMissingAllocationGiveTheContractsMessages)
{
    auto backend = make_backend();
    std::string error;
    std::uint32_t word = 0;
    EXPECT_FALSE(backend->allocate(0, error));
    EXPECT_EQ(error, "requested allocation size is zero");
    EXPECT_EQ(backend->size(), 0u);
    EXPECT_FALSE(backend->read(0, &word, 4, error));
    EXPECT_EQ(error, "no allocation");
    EXPECT_EQ(backend->device_screen(), nullptr);

    ASSERT_TRUE(backend->allocate(8192, error)) << error;
    EXPECT_EQ(backend->size(), 8192u);
    error.clear();
    EXPECT_TRUE(backend->fill(4096, 1024, 1, error));
    EXPECT_TRUE(backend->read(8192, &word, 0, error));
    EXPECT_EQ(error, "") << "success leaves the error untouched";
    EXPECT_FALSE(backend->fill(4096, 1025, 1, error));
    EXPECT_EQ(error, "fill range outside the allocation");
    EXPECT_FALSE(backend->write(8190, &word, 4, error));
    EXPECT_EQ(error, "write range outside the allocation");
    EXPECT_FALSE(backend->read(~0ull, &word, 4, error));
    EXPECT_EQ(error, "read range outside the allocation");
    EXPECT_NE(backend->device_screen(), nullptr);
    backend->release();
    EXPECT_EQ(backend->size(), 0u);
}

// A buffer of three small pieces and an odd tail: data written anywhere,
// across any boundary, reads back as written, and fills land only where
// they were asked to.
TEST_F(VulkanBackend, WritesReadsAndFillsCrossPieceBoundaries)
{
    auto backend = make_backend();
    backend->set_piece_limit(small_piece);
    const std::uint64_t bytes = 3 * small_piece + 4100;
    std::string error;
    ASSERT_TRUE(backend->allocate(bytes, error)) << error;
    EXPECT_EQ(backend->piece_count(), 4u);
    ASSERT_TRUE(backend->fill(0, bytes / 4, 0xA5A5A5A5u, error)) << error;

    // A fill across the second boundary leaves the words either side alone.
    const std::uint64_t first = 2 * small_piece - 8;
    ASSERT_TRUE(backend->fill(first, 4, 0x01234567u, error)) << error;
    std::uint32_t words[6] = {};
    ASSERT_TRUE(backend->read(first - 4, words, sizeof words, error)) << error;
    const std::uint32_t expected[6] = {0xA5A5A5A5u, 0x01234567u, 0x01234567u, 0x01234567u, 0x01234567u, 0xA5A5A5A5u};
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), std::begin(expected)));

    struct Case {
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {0, 1},                                  // first byte
        {small_piece - 3, 7},                    // across the first boundary, odd offset and length
        {small_piece - 1, small_piece + 2},      // over a whole piece, both boundaries
        {2 * small_piece + 5, small_piece + 11}, // into the tail
        {bytes - 3, 3},                          // last bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.bytes) + " bytes");
        const std::vector<std::uint8_t> data = counting_bytes(c.bytes, static_cast<std::uint8_t>(c.offset));
        std::vector<std::uint8_t> back(c.bytes + 2, 0);
        ASSERT_TRUE(backend->write(c.offset, data.data(), c.bytes, error)) << error;
        ASSERT_TRUE(backend->read(c.offset, back.data() + 1, c.bytes, error)) << error;
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 1, back.end() - 1), data);
        EXPECT_EQ(back.front(), 0) << "a read writes nothing before its buffer";
        EXPECT_EQ(back.back(), 0) << "nor after it";
    }

}

// The upper half goes onto the lower one, on the device, across pieces;
// the bytes past both halves are left as they were.
TEST_F(VulkanBackend, ReplicationCopiesTheUpperHalfDownAcrossPieces)
{
    auto backend = make_backend();
    backend->set_piece_limit(small_piece);
    const std::uint64_t bytes = 3 * small_piece + 12;
    const std::uint64_t half = bytes / 8192 * 4096;
    std::string error;
    ASSERT_TRUE(backend->allocate(bytes, error)) << error;
    const std::vector<std::uint8_t> upper = counting_bytes(half, 7);
    const std::vector<std::uint8_t> tail(bytes - 2 * half, 0xEE);
    ASSERT_TRUE(backend->fill(0, half / 4, 0, error)) << error;
    ASSERT_TRUE(backend->write(half, upper.data(), half, error)) << error;
    ASSERT_TRUE(backend->write(2 * half, tail.data(), tail.size(), error)) << error;

    ASSERT_TRUE(backend->replicate(error)) << error;
    std::vector<std::uint8_t> all(bytes);
    ASSERT_TRUE(backend->read(0, all.data(), bytes, error)) << error;
    EXPECT_TRUE(std::equal(upper.begin(), upper.end(), all.begin()));
    EXPECT_TRUE(std::equal(upper.begin(), upper.end(), all.begin() + half));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 2 * half));

    ASSERT_TRUE(backend->allocate(8191, error)) << error;
    EXPECT_FALSE(backend->replicate(error));
    EXPECT_EQ(error, "allocation too small for a device-side replication pass");
}

// Two reads in flight into the lent buffers, each waited for on its own.
TEST_F(VulkanBackend, OverlappedReadsFillTheLentBuffers)
{
    auto backend = make_backend();
    backend->set_piece_limit(small_piece);
    std::string error, note;
    ASSERT_TRUE(backend->allocate(4 * small_piece, error)) << error;
    ASSERT_TRUE(backend->fill(0, small_piece / 2, 0x11111111u, error)) << error;
    ASSERT_TRUE(backend->fill(2 * small_piece, small_piece / 2, 0x22222222u, error)) << error;
    std::vector<void*> buffers;
    ASSERT_TRUE(backend->open_read_buffers(2 * small_piece, 2, buffers, note)) << note;
    ASSERT_EQ(buffers.size(), 2u);

    ASSERT_TRUE(backend->start_read(0, buffers[0], 2 * small_piece, error)) << error;
    ASSERT_TRUE(backend->start_read(2 * small_piece, buffers[1], 2 * small_piece, error)) << error;
    ASSERT_TRUE(backend->wait_read(buffers[1], error)) << error;
    ASSERT_TRUE(backend->wait_reads(error)) << error;
    for (int i = 0; i < 2; ++i) {
        const auto* words = static_cast<const std::uint32_t*>(buffers[i]);
        EXPECT_EQ(words[0], i == 0 ? 0x11111111u : 0x22222222u);
        EXPECT_EQ(words[small_piece / 4 - 1], i == 0 ? 0x11111111u : 0x22222222u) << "across a piece boundary";
    }
    EXPECT_FALSE(backend->start_read(0, buffers[0], 2 * small_piece + 4, error));
    backend->close_read_buffers();
}

// A size beyond the heap is refused, so that the caller can step down, and
// a smaller one is then taken.
TEST_F(VulkanBackend, AllocationBeyondTheHeapIsRefused)
{
    auto backend = make_backend();
    std::string error;
    EXPECT_FALSE(backend->allocate(chosen_->heap_bytes + (1ull << 30), error));
    EXPECT_NE(error.find("the Vulkan heap has room for"), std::string::npos) << error;
    EXPECT_NE(error.find(" for the buffer and "), std::string::npos) << error;
    EXPECT_EQ(backend->size(), 0u);
    // What it says would fit does, its staging and working memory beside it.
    ASSERT_GT(backend->largest_fit(), 0u);
    ASSERT_LT(backend->largest_fit(), chosen_->heap_bytes);
    ASSERT_TRUE(backend->allocate(1 << 20, error)) << error;
    EXPECT_EQ(backend->size(), 1u << 20);
}

TEST_F(VulkanBackend, TimedFillsFillTheRangesAndTellTheirTimes)
{
    auto backend = make_backend();
    backend->set_piece_limit(small_piece);
    std::string error;
    ASSERT_TRUE(backend->allocate(8 * small_piece, error)) << error;
    ASSERT_TRUE(backend->can_time_fills());
    const std::vector<ByteRange> ranges = {{0, 2 * small_piece}, {3 * small_piece, small_piece + 64}};
    FillTimes times;
    ASSERT_TRUE(backend->timed_fills(ranges, {2, 3}, 0x5A5A5A5Au, times, error)) << error;
    ASSERT_EQ(times.seconds.size(), 2u);
    EXPECT_EQ(times.by_waiting, backend->device().timestamp_bits() == 0);
    for (double seconds : times.seconds) EXPECT_GE(seconds, 0.0);
    std::vector<std::uint32_t> words(8 * small_piece / 4);
    ASSERT_TRUE(backend->read(0, words.data(), 8 * small_piece, error)) << error;
    EXPECT_EQ(words[0], 0x5A5A5A5Au);
    EXPECT_EQ(words[(4 * small_piece + 60) / 4], 0x5A5A5A5Au) << "the last word of the second range";
    EXPECT_EQ(words[(4 * small_piece + 64) / 4], 0x5A5A5A5Au) << "the lead fill covers all";
}

// The debug messenger hears the validation layer; without that, the
// silence the other tests require would prove nothing.
TEST_F(VulkanBackend, ValidationMessagesAreCounted)
{
    if (!instance_->validating()) GTEST_SKIP() << "the validation layer is not installed";
    auto backend = make_backend();
    std::string error;
    ASSERT_TRUE(backend->allocate(1 << 16, error)) << error;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 4096;
    info.usage = 0;  // invalid: a buffer must have a usage
    VkBuffer buffer = VK_NULL_HANDLE;
    const VulkanDevice& device = backend->device();
    if (device.api().vkCreateBuffer(device.handle(), &info, nullptr, &buffer) == VK_SUCCESS)
        device.api().vkDestroyBuffer(device.handle(), buffer, nullptr);
    EXPECT_GT(instance_->messages().errors(), 0u);
    instance_->messages().clear();
}

TEST(VulkanPieces, LogicalRangesSplitWhereThePiecesEnd)
{
    EXPECT_EQ(plan_pieces(3 * small_piece + 5, small_piece + 100),
              (std::vector<std::uint64_t>{small_piece, small_piece, small_piece, 5}));
    EXPECT_EQ(plan_pieces(100, 1), (std::vector<std::uint64_t>{100})) << "at least one alignment a piece";
    // A piece is one buffer on one allocation: the smaller driver limit counts.
    EXPECT_EQ(piece_size_limit(10 << 20, 4 << 20, 2 << 20, 0), 2u << 20);
    EXPECT_EQ(piece_size_limit(10 << 20, 2 << 20, 4 << 20, 0), 2u << 20);
    EXPECT_EQ(piece_size_limit(10 << 20, 4 << 20, 0, 1 << 20), 1u << 20);
    EXPECT_EQ(piece_size_limit(10 << 20, 0, 0, 0), 10u << 20);

    const std::vector<std::uint64_t> pieces = {100, 50, 200};
    const std::vector<PieceSpan> spans = spans_of(pieces, 90, 100);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].piece, 0u);
    EXPECT_EQ(spans[0].offset, 90u);
    EXPECT_EQ(spans[0].bytes, 10u);
    EXPECT_EQ(spans[1].bytes, 50u);
    EXPECT_EQ(spans[2].offset, 0u);
    EXPECT_EQ(spans[2].bytes, 40u);
    EXPECT_EQ(spans[2].done, 60u);

    // Source 140..170 (pieces 1 and 2) onto 80..110 (pieces 0 and 1): cut at
    // 150 in the source and at 100 in the destination.
    const std::vector<PieceCopy> copies = copies_of(pieces, 140, 80, 30);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].bytes + copies[1].bytes + copies[2].bytes, 30u);
    EXPECT_EQ(copies[0].source_piece, 1u);
    EXPECT_EQ(copies[0].destination_piece, 0u);
    EXPECT_EQ(copies[0].bytes, 10u);
    EXPECT_EQ(copies[2].source_piece, 2u);
    EXPECT_EQ(copies[2].source_offset, 10u);
    EXPECT_EQ(copies[2].destination_piece, 1u);
    EXPECT_EQ(copies[2].destination_offset, 0u);
}

}  // namespace
