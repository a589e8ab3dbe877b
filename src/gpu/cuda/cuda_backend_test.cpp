#include "gpu/cuda/cuda_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/cuda/fake_cuda_fixture.h"

namespace {

class CudaBackendTest : public FakeCudaTest {
protected:
    // Loads the fake with one 64 MiB card (48 MiB free) and opens a backend on it.
    void open(const std::string& extra = "", const std::string& variant = "cuda")
    {
        load_fake(one_fake_device + extra, variant);
        backend.reset(new CudaMemoryBackend(driver, 0));
    }

    void TearDown() override
    {
        backend.reset();
        FakeCudaTest::TearDown();
    }

    std::unique_ptr<CudaMemoryBackend> backend;
};

std::vector<std::uint32_t> words_of(const std::vector<unsigned char>& bytes)
{
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST_F(CudaBackendTest, RoundTripThroughTheDevice)
{
    // Both the _v2 exports and a plain-names-only driver carry the same data.
    for (const char* variant : {"cuda", "cuda-plain-names"}) {
        SCOPED_TRACE(variant);
        open("", variant);
        std::string error;
        EXPECT_EQ(backend->name(), "CUDA device");
        ASSERT_TRUE(backend->allocate(4096, error)) << error;
        EXPECT_EQ(backend->size(), 4096u);
        ASSERT_TRUE(backend->fill(0, 1024, 0xA5A5A5A5u, error)) << error;
        std::vector<unsigned char> data(16);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i + 1);
        ASSERT_TRUE(backend->write(100, data.data(), data.size(), error)) << error;

        std::vector<unsigned char> back(4096);
        ASSERT_TRUE(backend->read(0, back.data(), back.size(), error)) << error;
        EXPECT_EQ(words_of(back)[0], 0xA5A5A5A5u);
        EXPECT_EQ(words_of(back)[1023], 0xA5A5A5A5u);
        EXPECT_EQ(std::memcmp(back.data() + 100, data.data(), data.size()), 0);
        backend.reset();
        driver.unload();
    }
}

TEST_F(CudaBackendTest, SizeIsZeroWithoutAnAllocation)
{
    open();
    std::string error;
    EXPECT_EQ(backend->size(), 0u);
    ASSERT_TRUE(backend->allocate(1000, error));
    EXPECT_EQ(backend->size(), 1000u);  // exactly the request
    backend->release();
    EXPECT_EQ(backend->size(), 0u);
    backend->release();  // harmless twice
    ASSERT_TRUE(backend->allocate(1000, error));
    EXPECT_FALSE(backend->allocate(0, error));
    EXPECT_EQ(error, "requested allocation size is zero");
    EXPECT_EQ(backend->size(), 0u);  // the earlier allocation is gone too
}

TEST_F(CudaBackendTest, RefusedAllocationKeepsTheContext)
{
    open("alloc_ceiling = 1048576\n");
    std::string error;
    ASSERT_TRUE(backend->allocate(4096, error));
    EXPECT_FALSE(backend->allocate(2 * 1048576, error));
    EXPECT_EQ(error, "CUDA_ERROR_OUT_OF_MEMORY (out of memory)");
    EXPECT_EQ(backend->size(), 0u);
    ASSERT_TRUE(backend->allocate(1048576, error)) << error;
    backend.reset();
    auto report = unload_and_report();
    EXPECT_EQ(report["calls.cuDevicePrimaryCtxRetain"], 1u);
    EXPECT_EQ(report["calls.cuMemFree"], 2u);
}

TEST_F(CudaBackendTest, AllocationBeyondFreeMemoryIsRefused)
{
    open();  // 48 MiB free
    std::string error;
    EXPECT_FALSE(backend->allocate(49u << 20, error));
    EXPECT_EQ(error, "CUDA_ERROR_OUT_OF_MEMORY (out of memory)");
}

TEST_F(CudaBackendTest, NothingAllocated)
{
    open();
    std::string error;
    unsigned char byte = 0;
    std::vector<std::pair<const char*, bool>> results = {
        {"fill", backend->fill(0, 0, 0, error)},
        {"write", backend->write(0, &byte, 0, error)},
        {"read", backend->read(0, &byte, 0, error)},
        {"replicate", backend->replicate(error)},
    };
    for (const auto& result : results) {
        SCOPED_TRACE(result.first);
        EXPECT_FALSE(result.second);
    }
    EXPECT_EQ(error, "no allocation");
    error.clear();
    EXPECT_FALSE(backend->read(0, &byte, 1, error));
    EXPECT_EQ(error, "no allocation");
}

TEST_F(CudaBackendTest, RangesAreCheckedInclusiveAtTheTop)
{
    open();
    std::string error;
    ASSERT_TRUE(backend->allocate(4096, error));
    std::vector<unsigned char> buffer(8);
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* label;
        std::function<bool(std::string&)> call;
        bool ok;
        const char* error;
    } cases[] = {
        {"fill last word", [&](std::string& e) { return backend->fill(4092, 1, 7, e); }, true, ""},
        {"fill one word more", [&](std::string& e) { return backend->fill(4092, 2, 7, e); }, false,
         "fill range outside the allocation"},
        {"fill word count that wraps", [&](std::string& e) { return backend->fill(4, huge / 4 + 1, 7, e); }, false,
         "fill range outside the allocation"},
        {"write ending at the top", [&](std::string& e) { return backend->write(4088, buffer.data(), 8, e); }, true, ""},
        {"write past the top", [&](std::string& e) { return backend->write(4089, buffer.data(), 8, e); }, false,
         "write range outside the allocation"},
        {"write zero bytes at the top", [&](std::string& e) { return backend->write(4096, buffer.data(), 0, e); }, true,
         ""},
        {"read ending at the top", [&](std::string& e) { return backend->read(4088, buffer.data(), 8, e); }, true, ""},
        {"read past the top", [&](std::string& e) { return backend->read(4096, buffer.data(), 1, e); }, false,
         "read range outside the allocation"},
        {"read whose end wraps", [&](std::string& e) { return backend->read(huge, buffer.data(), 2, e); }, false,
         "read range outside the allocation"},
        {"read zero bytes at the top", [&](std::string& e) { return backend->read(4096, buffer.data(), 0, e); }, true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = "untouched";
        EXPECT_EQ(c.call(text), c.ok);
        EXPECT_EQ(text, c.ok ? "untouched" : c.error);
    }
    backend.reset();
    auto report = unload_and_report();
    // The zero-byte transfers still reach the driver.
    EXPECT_EQ(report["calls.cuMemcpyHtoD"], 2u);
    EXPECT_EQ(report["calls.cuMemcpyDtoH"], 2u);
}

TEST_F(CudaBackendTest, ReplicationCopiesTheUpperHalfDown)
{
    open();
    const struct {
        std::uint64_t size;
        bool ok;
        std::uint64_t half;
    } cases[] = {{8191, false, 0}, {8192, true, 4096}, {12287, true, 4096}, {16384, true, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string error;
        ASSERT_TRUE(backend->allocate(c.size, error));
        std::vector<unsigned char> pattern(c.size);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + i / 4096);
        ASSERT_TRUE(backend->write(0, pattern.data(), pattern.size(), error));
        if (!c.ok) {
            EXPECT_FALSE(backend->replicate(error));
            EXPECT_EQ(error, "allocation too small for a device-side replication pass");
            continue;
        }
        ASSERT_TRUE(backend->replicate(error)) << error;
        std::vector<unsigned char> back(c.size);
        ASSERT_TRUE(backend->read(0, back.data(), back.size(), error));
        std::vector<unsigned char> expected = pattern;
        std::memcpy(expected.data(), pattern.data() + c.half, c.half);
        EXPECT_EQ(back, expected);
    }
}

TEST_F(CudaBackendTest, DriverFailuresAreWordedAndKeepTheAllocation)
{
    const struct {
        const char* setting;
        const char* error;
    } cases[] = {
        {"fail = cuMemsetD32 700", "cuMemsetD32 failed: CUDA_ERROR_ILLEGAL_ADDRESS (an illegal memory access was encountered)"},
        {"fail = cuMemcpyHtoD 999", "cuMemcpyHtoD failed: CUDA_ERROR_UNKNOWN (unknown error)"},
        {"fail = cuMemcpyDtoH 999", "cuMemcpyDtoH failed: CUDA_ERROR_UNKNOWN (unknown error)"},
        {"fail = cuMemcpyDtoD 999", "cuMemcpyDtoD failed: CUDA_ERROR_UNKNOWN (unknown error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        open(std::string(c.setting) + "\n");
        std::string error;
        ASSERT_TRUE(backend->allocate(8192, error));
        std::vector<unsigned char> buffer(16);
        // The operations run in turn until the failing one stops them.
        bool all_ok = backend->fill(0, 4, 1, error) && backend->write(0, buffer.data(), 16, error) &&
                      backend->read(0, buffer.data(), 16, error) && backend->replicate(error);
        EXPECT_FALSE(all_ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(backend->size(), 8192u);
        backend.reset();
        driver.unload();
    }
}

TEST_F(CudaBackendTest, PrimaryContextIsRetainedOnceAndReleased)
{
    open();
    std::string error;
    ASSERT_TRUE(backend->acquire_context(error));
    ASSERT_TRUE(backend->acquire_context(error));
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    ASSERT_TRUE(backend->query_memory(free_bytes, total_bytes, error)) << error;
    EXPECT_EQ(free_bytes, 50331648u);
    EXPECT_EQ(total_bytes, 67108864u);
    backend->release();
    backend.reset();
    auto report = unload_and_report();
    EXPECT_EQ(report["calls.cuDevicePrimaryCtxRetain"], 1u);
    EXPECT_EQ(report["calls.cuDevicePrimaryCtxRelease"], 1u);
    EXPECT_EQ(report["calls.cuCtxCreate"], 0u);
    EXPECT_EQ(report["calls.cuCtxDestroy"], 0u);
}

TEST_F(CudaBackendTest, CreatedContextWhenThePrimaryIsRefused)
{
    open("fail = cuDevicePrimaryCtxRetain 201 every\n");
    std::string error;
    ASSERT_TRUE(backend->allocate(8192, error)) << error;
    ASSERT_TRUE(backend->fill(0, 2048, 0xFFFFFFFFu, error)) << error;
    std::uint32_t word = 0;
    ASSERT_TRUE(backend->read(8188, &word, 4, error)) << error;
    EXPECT_EQ(word, 0xFFFFFFFFu);
    backend.reset();
    auto report = unload_and_report();
    EXPECT_EQ(report["calls.cuCtxCreate"], 1u);
    EXPECT_EQ(report["calls.cuCtxDestroy"], 1u);
    EXPECT_EQ(report["calls.cuDevicePrimaryCtxRelease"], 0u);
}

TEST_F(CudaBackendTest, ContextFailures)
{
    const struct {
        const char* settings;
        std::int32_t ordinal;
        const char* error;
    } cases[] = {
        {"", 5, "cuDeviceGet failed for device index 5"},
        {"fail = cuDeviceGet 101", 0, "cuDeviceGet failed for device index 0"},
        {"fail = cuDevicePrimaryCtxRetain 201\nfail = cuCtxCreate 2\n", 0,
         "could not create a CUDA context on the selected GPU"},
        {"fail = cuCtxSetCurrent 201 1", 0, "cuCtxSetCurrent failed: CUDA_ERROR_INVALID_CONTEXT (invalid device context)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        load_fake(one_fake_device + std::string(c.settings));
        {
            CudaMemoryBackend local(driver, c.ordinal);
            std::string error;
            EXPECT_FALSE(local.acquire_context(error));
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(local.size(), 0u);
        }
        auto report = unload_and_report();
        EXPECT_EQ(report["live_contexts"], 0u);
    }
}

TEST_F(CudaBackendTest, QueryMemoryFailureLeavesTheOutputs)
{
    open("fail = cuMemGetInfo 999\n");
    std::string error;
    ASSERT_TRUE(backend->acquire_context(error));
    std::uint64_t free_bytes = 11;
    std::uint64_t total_bytes = 22;
    EXPECT_FALSE(backend->query_memory(free_bytes, total_bytes, error));
    EXPECT_EQ(error, "cuMemGetInfo failed: CUDA_ERROR_UNKNOWN (unknown error)");
    EXPECT_EQ(free_bytes, 11u);
    EXPECT_EQ(total_bytes, 22u);
}

TEST_F(CudaBackendTest, StuckBitOfTheCardReadsBack)
{
    open("stuck_bit = 3 1 0 0\nstuck_bit = 20 0 4096 4096\n");
    std::string error;
    ASSERT_TRUE(backend->allocate(16384, error));
    ASSERT_TRUE(backend->fill(0, 4096, 0x00100000u, error));
    std::vector<std::uint32_t> words(4096);
    ASSERT_TRUE(backend->read(0, words.data(), 16384, error));
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::uint32_t expected = (i >= 1024 && i < 2048) ? 0x00000008u : 0x00100008u;
        ASSERT_EQ(words[i], expected) << "word " << i;
    }
}

TEST_F(CudaBackendTest, FailedDeviceWorkIsToldByItsStageAndEndsWithTheContext)
{
    // The driver only queues a fill or a copy; its failure on the device is
    // told by whatever waits next, and then by every call on the context.
    const struct {
        const char* setting;
        std::function<bool(CudaMemoryBackend&, std::string&)> call;
        const char* error;
    } cases[] = {
        {"fail_work = cuMemsetD32 719 1", [](CudaMemoryBackend& b, std::string& e) { return b.fill(0, 2048, 1, e); },
         "fill on the device (cuMemsetD32) failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)"},
        {"fail_work = cuMemcpyDtoD 700 1", [](CudaMemoryBackend& b, std::string& e) { return b.replicate(e); },
         "device-side copy (cuMemcpyDtoD) failed: CUDA_ERROR_ILLEGAL_ADDRESS (an illegal memory access was "
         "encountered)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        open(std::string(c.setting) + "\n");
        std::string error;
        ASSERT_TRUE(backend->allocate(8192, error));
        EXPECT_FALSE(c.call(*backend, error));
        EXPECT_EQ(error, c.error);
        std::uint32_t word = 0;
        EXPECT_FALSE(backend->read(0, &word, 4, error));
        EXPECT_EQ(error.compare(0, 21, "cuMemcpyDtoH failed: "), 0) << error;

        // Released, the broken context takes the allocation with it; a new
        // context on the card works again.
        backend->release();
        ASSERT_TRUE(backend->allocate(8192, error)) << error;
        ASSERT_TRUE(backend->fill(0, 2048, 0x5A5A5A5Au, error)) << error;
        ASSERT_TRUE(backend->read(8188, &word, 4, error)) << error;
        EXPECT_EQ(word, 0x5A5A5A5Au);
        backend.reset();
        auto report = unload_and_report();
        EXPECT_EQ(report["live_allocations"], 0u);
        EXPECT_EQ(report["live_contexts"], 0u);
    }
}

TEST_F(CudaBackendTest, DeadRegionAndFlakyBitCorruptOnlyWhatIsRead)
{
    // 16 KiB: a dead 4 KiB from 4096 on; bit 5 reads wrong on a quarter of
    // the reads in the upper half, where the stored words stay right.
    const std::string settings = "dead_region = 4096 4096 7\nflaky_bit = 5 0.25 8192 0 3\n";
    const std::uint32_t value = 0x0F0F0F0Fu;
    // Reads the 16 KiB in `piece`s, last piece first.
    auto read_all = [&](std::uint64_t piece, std::vector<std::uint32_t>& words) {
        words.assign(4096, 0);
        std::string error;
        for (std::uint64_t offset = 16384; offset > 0; offset -= piece)
            ASSERT_TRUE(backend->read(offset - piece, words.data() + (offset - piece) / 4, piece, error)) << error;
    };
    auto read_twice = [&](std::uint64_t piece, std::vector<std::uint32_t>& first, std::vector<std::uint32_t>& second) {
        open(settings);
        std::string error;
        ASSERT_TRUE(backend->allocate(16384, error));
        ASSERT_TRUE(backend->fill(0, 4096, value, error));
        read_all(piece, first);
        read_all(piece, second);
        // Written again, the memory reads as it did after the first fill.
        std::vector<std::uint32_t> refilled;
        ASSERT_TRUE(backend->fill(0, 4096, value, error));
        read_all(piece, refilled);
        EXPECT_EQ(refilled, first);
        // A device-side copy moves the stored words, which are right.
        ASSERT_TRUE(backend->replicate(error));
        std::vector<std::uint32_t> copied(1024);
        ASSERT_TRUE(backend->read(0, copied.data(), 4096, error));
        EXPECT_EQ(copied, std::vector<std::uint32_t>(1024, value));
        backend.reset();
        driver.unload();
    };
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    read_twice(16384, first, second);

    std::size_t dead_equal = 0;
    std::size_t flaky_wrong = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (i < 1024) {
            ASSERT_EQ(first[i], value) << "word " << i;
        } else if (i < 2048) {
            dead_equal += first[i] == value || first[i] == second[i];
        } else if (first[i] != value) {
            ASSERT_EQ(first[i] ^ value, 1u << 5) << "word " << i;
            ++flaky_wrong;
        }
    }
    EXPECT_LT(dead_equal, 4u);  // unrelated words, new on every read
    EXPECT_GT(flaky_wrong, 64u);
    EXPECT_LT(flaky_wrong, 1024u);
    EXPECT_NE(first, second);

    // The same settings read the same words again, whatever the order and
    // size of the reads.
    std::vector<std::uint32_t> again_first;
    std::vector<std::uint32_t> again_second;
    read_twice(4096, again_first, again_second);
    EXPECT_EQ(again_first, first);
    EXPECT_EQ(again_second, second);
}

}  // namespace

// Several cards tested at once: each thread makes its own card's context
// current, and the driver keeps a current context for each thread, so one
// thread's card never serves another's calls.
TEST_F(CudaBackendTest, EachThreadWorksOnItsOwnCardsContext)
{
    load_fake(std::string(one_fake_device) + "device = NVIDIA Fake RTX | 0000:41:00.0 | 67108864 | 50331648\n" +
              "stuck_bit_on = 1 3 1 0 4096\n");
    std::vector<std::uint32_t> first_words[2];
    std::string errors[2];
    auto test_card = [this, &first_words, &errors](int ordinal) {
        CudaMemoryBackend card(driver, ordinal);
        std::vector<unsigned char> bytes(8192);
        std::string& error = errors[ordinal];
        if (card.acquire_context(error) && card.allocate(1 << 20, error) && card.fill(0, 1 << 18, 0, error) &&
            card.read(0, bytes.data(), bytes.size(), error))
            first_words[ordinal] = words_of(bytes);
        card.release();
    };
    std::thread first(test_card, 0);
    std::thread second(test_card, 1);
    first.join();
    second.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    ASSERT_EQ(first_words[0].size(), 2048u);
    ASSERT_EQ(first_words[1].size(), 2048u);
    // The stuck bit is on the second card alone: its first 4 KiB read 8.
    EXPECT_EQ(first_words[0][0], 0u);
    EXPECT_EQ(first_words[1][0], 8u);
    EXPECT_EQ(first_words[1][1024], 0u);
    // This thread made no context current, whatever the others did.
    EXPECT_NE(driver.api().cuCtxSynchronize(), 0u);
}
