#include "engine/test_support/simulated_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::uint64_t mib = 1ull << 20;

std::vector<std::uint32_t> read_words(SimulatedMemoryBackend& backend, std::uint64_t offset, std::uint64_t words)
{
    std::vector<std::uint32_t> out(words);
    std::string error;
    EXPECT_TRUE(backend.read(offset, out.data(), words * 4, error)) << error;
    return out;
}

TEST(SimulatedBackend, NameAndFreshState)
{
    SimulatedMemoryBackend backend;
    EXPECT_EQ(backend.name(), "simulated device");
    EXPECT_EQ(backend.size(), 0u);
}

TEST(SimulatedBackend, AllocateRoundsUpToWholeWordsAndZeroes)
{
    struct Case {
        std::uint64_t bytes;
        std::uint64_t size;
    };
    const Case cases[] = {{1, 4}, {4, 4}, {5, 8}, {4194303, 4194304}};
    for (const Case& c : cases) {
        SimulatedMemoryBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(c.bytes, error)) << c.bytes;
        EXPECT_EQ(backend.size(), c.size) << c.bytes;
        EXPECT_TRUE(error.empty());
    }

    // A second allocation replaces the first, contents included.
    SimulatedMemoryBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(64, error));
    ASSERT_TRUE(backend.fill(0, 16, 0xDEADBEEFu, error));
    ASSERT_TRUE(backend.allocate(32, error));
    EXPECT_EQ(backend.size(), 32u);
    EXPECT_EQ(read_words(backend, 0, 8), std::vector<std::uint32_t>(8, 0));
}

TEST(SimulatedBackend, ZeroAllocationFailsAndChangesNothing)
{
    SimulatedMemoryBackend backend;
    std::string error = "untouched";
    EXPECT_FALSE(backend.allocate(0, error));
    EXPECT_EQ(error, "requested allocation size is zero");
    EXPECT_EQ(backend.size(), 0u);

    ASSERT_TRUE(backend.allocate(64, error));
    EXPECT_FALSE(backend.allocate(0, error));
    EXPECT_EQ(backend.size(), 64u);
}

TEST(SimulatedBackend, ImpossibleAllocationIsReportedNotThrown)
{
    SimulatedMemoryBackend backend;
    std::string error;
    EXPECT_FALSE(backend.allocate(~0ull, error));
    EXPECT_EQ(error, "not enough host memory for the simulated allocation");
    EXPECT_EQ(backend.size(), 0u);
}

TEST(SimulatedBackend, ReleaseEmptiesAndIsHarmlessTwice)
{
    SimulatedMemoryBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4096, error));
    backend.release();
    EXPECT_EQ(backend.size(), 0u);
    backend.release();
    EXPECT_EQ(backend.size(), 0u);
}

// Range checks on a 64-byte allocation: inclusive at the top, exact texts,
// error left alone on success, no wrap-around for huge offsets.
TEST(SimulatedBackend, RangeChecks)
{
    enum Op { Fill, Write, Read };
    struct Case {
        Op op;
        std::uint64_t offset;
        std::uint64_t count;  // words for Fill, bytes otherwise
        bool ok;
    };
    const Case cases[] = {
        {Fill, 0, 16, true},
        {Fill, 60, 1, true},
        {Fill, 0, 17, false},
        {Fill, 64, 0, true},
        {Fill, 68, 0, false},
        {Fill, 2, 1, false},  // not a word boundary, although it fits
        {Fill, 4, ~0ull / 2, false},
        {Write, 0, 64, true},
        {Write, 63, 1, true},
        {Write, 63, 2, false},
        {Write, 1, 4, true},  // any byte offset is accepted
        {Write, ~0ull - 1, 4, false},
        {Read, 0, 64, true},
        {Read, 64, 0, true},
        {Read, 65, 0, false},
        {Read, 60, 8, false},
        {Read, 8, ~0ull - 4, false},
    };
    const char* const texts[] = {"fill range outside the allocation", "write range outside the allocation",
                                 "read range outside the allocation"};
    for (const Case& c : cases) {
        SimulatedMemoryBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(64, error));
        std::vector<unsigned char> host(128, 0xA5);
        error = "before";
        bool ok = false;
        switch (c.op) {
        case Fill:
            ok = backend.fill(c.offset, c.count, 7, error);
            break;
        case Write:
            ok = backend.write(c.offset, host.data(), c.count, error);
            break;
        case Read:
            ok = backend.read(c.offset, host.data(), c.count, error);
            break;
        }
        EXPECT_EQ(ok, c.ok) << c.op << " " << c.offset << " " << c.count;
        EXPECT_EQ(error, c.ok ? "before" : texts[c.op]) << c.op << " " << c.offset << " " << c.count;
    }
}

TEST(SimulatedBackend, OperationsWithoutAllocationFailWithRangeTexts)
{
    SimulatedMemoryBackend backend;
    std::uint32_t word = 0;
    std::string error;
    EXPECT_FALSE(backend.fill(0, 1, 0, error));
    EXPECT_EQ(error, "fill range outside the allocation");
    EXPECT_FALSE(backend.write(0, &word, 4, error));
    EXPECT_EQ(error, "write range outside the allocation");
    EXPECT_FALSE(backend.read(0, &word, 4, error));
    EXPECT_EQ(error, "read range outside the allocation");
    EXPECT_FALSE(backend.replicate(error));
    EXPECT_EQ(error, "allocation too small for a device-side replication pass");

    // Empty ranges lie inside an allocation of size 0 and touch nothing.
    error = "before";
    EXPECT_TRUE(backend.fill(0, 0, 0, error));
    EXPECT_TRUE(backend.write(0, &word, 0, error));
    EXPECT_TRUE(backend.read(0, &word, 0, error));
    EXPECT_EQ(error, "before");
}

TEST(SimulatedBackend, FillSetsOnlyItsWords)
{
    SimulatedMemoryBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(32, error));
    ASSERT_TRUE(backend.fill(0, 8, 0xFFFFFFFFu, error));
    ASSERT_TRUE(backend.fill(8, 3, 0, error));
    ASSERT_TRUE(backend.fill(4, 1, 0x12345678u, error));
    const std::vector<std::uint32_t> expected = {0xFFFFFFFFu, 0x12345678u, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                 0xFFFFFFFFu};
    EXPECT_EQ(read_words(backend, 0, 8), expected);
}

TEST(SimulatedBackend, WriteThenReadAtAnyByteOffset)
{
    SimulatedMemoryBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(16, error));
    const unsigned char data[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(backend.write(3, data, 5, error));
    unsigned char out[16] = {};
    ASSERT_TRUE(backend.read(0, out, 16, error));
    const unsigned char expected[16] = {0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

// Which words of a 64-byte allocation (16 words) a single fault reaches,
// read back after filling with 0x0000FFFF.
TEST(SimulatedBackend, FaultCoverage)
{
    struct Case {
        const char* what;
        Fault fault;
        std::vector<int> words;  // indices whose bit reads at the stuck level
    };
    const Case cases[] = {
        {"whole allocation", {20, true, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"length 0 reaches the last word", {20, true, 40, 0}, {10, 11, 12, 13, 14, 15}},
        {"inside one word", {20, true, 6, 1}, {1}},
        {"straddling words", {20, true, 6, 4}, {1, 2}},
        {"length past the end", {20, true, 56, 1000}, {14, 15}},
        {"offset at the end", {20, true, 64, 4}, {}},
        {"offset beyond the end", {20, true, 1000, 0}, {}},
        {"huge length", {20, true, 8, ~0ull}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"bit 32 is inert", {32, true, 0, 0}, {}},
        {"stuck at 0", {3, false, 16, 8}, {4, 5}},
    };
    for (const Case& c : cases) {
        SimulatedMemoryBackend backend({c.fault});
        std::string error;
        ASSERT_TRUE(backend.allocate(64, error));
        ASSERT_TRUE(backend.fill(0, 16, 0x0000FFFFu, error));
        const std::vector<std::uint32_t> words = read_words(backend, 0, 16);
        std::vector<int> hit;
        for (int i = 0; i < 16; ++i) {
            if (words[i] != 0x0000FFFFu)
                hit.push_back(i);
        }
        EXPECT_EQ(hit, c.words) << c.what;
        for (int i : hit) {
            const std::uint32_t mask = 1u << c.fault.bit;
            EXPECT_EQ(words[i], c.fault.value ? (0x0000FFFFu | mask) : (0x0000FFFFu & ~mask)) << c.what;
        }
    }
}

TEST(SimulatedBackend, FaultsActOnlyOnWordAlignedReadsOfWholeWords)
{
    SimulatedMemoryBackend backend({{0, true, 0, 0}});
    std::string error;
    ASSERT_TRUE(backend.allocate(16, error));

    unsigned char out[8] = {};
    ASSERT_TRUE(backend.read(2, out, 8, error));  // not at a word boundary: as stored
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0));

    unsigned char part[6] = {};
    ASSERT_TRUE(backend.read(4, part, 6, error));  // one whole word, then a partial one as stored
    EXPECT_EQ(std::vector<unsigned char>(part, part + 6), (std::vector<unsigned char>{1, 0, 0, 0, 0, 0}));

    // A read that starts mid-allocation still maps the fault to the right words.
    SimulatedMemoryBackend regional({{5, true, 8, 4}});
    ASSERT_TRUE(regional.allocate(16, error));
    EXPECT_EQ(read_words(regional, 4, 3), (std::vector<std::uint32_t>{0, 32, 0}));
}

TEST(SimulatedBackend, FaultsReachACallerBufferOfAnyAlignment)
{
    // Stuck bits in the lowest and the third byte of each word; the caller's
    // buffer starts one byte past a word boundary.
    SimulatedMemoryBackend backend({{3, true, 0, 0}, {20, false, 4, 4}});
    std::string error;
    ASSERT_TRUE(backend.allocate(8, error));
    const std::uint32_t data[2] = {0x00000000u, 0xFFFFFFFFu};
    ASSERT_TRUE(backend.write(0, data, 8, error));

    unsigned char buffer[9] = {};
    ASSERT_TRUE(backend.read(0, buffer + 1, 8, error));
    std::uint32_t words[2];
    std::memcpy(words, buffer + 1, 8);
    EXPECT_EQ(words[0], 0x00000008u);
    EXPECT_EQ(words[1], 0xFFEFFFFFu);
    EXPECT_EQ(buffer[0], 0) << "nothing written before the buffer";
}

TEST(SimulatedBackend, FaultsNeverChangeStorageAndLaterFaultsWin)
{
    SimulatedMemoryBackend backend({{1, true, 0, 0}, {1, false, 0, 4}});
    std::string error;
    ASSERT_TRUE(backend.allocate(8, error));
    const std::uint32_t data[2] = {0, 0};
    ASSERT_TRUE(backend.write(0, data, 8, error));
    EXPECT_EQ(read_words(backend, 0, 2), (std::vector<std::uint32_t>{0, 2}));

    // A replication copies the stored words, not the faulty view.
    SimulatedMemoryBackend copy({{1, true, 0, 4096}});
    ASSERT_TRUE(copy.allocate(8192, error));
    ASSERT_TRUE(copy.replicate(error));
    EXPECT_EQ(read_words(copy, 4096, 1), (std::vector<std::uint32_t>{0}));
}

TEST(SimulatedBackend, ReplicateCopiesLowerHalfOntoUpperHalf)
{
    struct Case {
        std::uint64_t bytes;
        bool ok;
        std::uint64_t half;
    };
    // 8191 bytes would round up to 8192 here.
    const Case cases[] = {{8188, false, 0}, {8192, true, 4096}, {12288, true, 4096}, {16384, true, 8192}};
    for (const Case& c : cases) {
        SimulatedMemoryBackend backend;
        std::string error = "before";
        ASSERT_TRUE(backend.allocate(c.bytes, error));
        const std::uint64_t words = backend.size() / 4;
        std::vector<std::uint32_t> data(words);
        for (std::uint64_t i = 0; i < words; ++i)
            data[i] = static_cast<std::uint32_t>(i * 2654435761u);
        ASSERT_TRUE(backend.write(0, data.data(), backend.size(), error));
        EXPECT_EQ(backend.replicate(error), c.ok) << c.bytes;
        const std::vector<std::uint32_t> after = read_words(backend, 0, words);
        if (!c.ok) {
            EXPECT_EQ(error, "allocation too small for a device-side replication pass");
            EXPECT_EQ(after, data);
            continue;
        }
        EXPECT_EQ(error, "before");
        std::vector<std::uint32_t> expected = data;
        const std::uint64_t half_words = c.half / 4;
        for (std::uint64_t i = 0; i < half_words; ++i)
            expected[half_words + i] = data[i];
        EXPECT_EQ(after, expected) << c.bytes;
    }
}

TEST(SimulatedBackend, WholeBufferStuckBitMatchesOnlyPatternsWithBitClear)
{
    SimulatedMemoryBackend backend({{3, true, 0, 0}});
    std::string error;
    ASSERT_TRUE(backend.allocate(16 * mib, error));
    const std::uint64_t words = backend.size() / 4;
    for (std::uint32_t value : {0x00000000u, 0x55555555u, 0xFFFFFFFFu, 0xAAAAAAAAu}) {
        ASSERT_TRUE(backend.fill(0, words, value, error));
        const std::vector<std::uint32_t> back = read_words(backend, 0, words);
        std::uint64_t wrong = 0;
        for (std::uint32_t w : back)
            wrong += w != value;
        EXPECT_EQ(wrong, (value & 8u) ? 0u : words) << std::hex << value;
    }
}

}  // namespace
