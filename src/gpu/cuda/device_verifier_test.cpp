// The device verifier over the fake driver's kernel twins: the counters and
// chunk flags it reads back, and each way loading or launching can fail.
#include "gpu/cuda/device_verifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/fake_cuda_fixture.h"

namespace {

constexpr std::uint64_t buffer_bytes = 16u << 20;
constexpr std::uint64_t chunk_words = (4u << 20) / 4;

class DeviceVerifierTest : public FakeCudaTest {
protected:
    // Loads the fake with these faults, allocates the buffer and the kernels.
    void start(const std::string& faults, const std::string& variant = "cuda")
    {
        load_fake(std::string(one_fake_device) + faults, variant);
        std::string error;
        ASSERT_TRUE(backend.allocate(buffer_bytes, error)) << error;
    }

    void TearDown() override
    {
        verifier.unload();
        backend.release();
        FakeCudaTest::TearDown();
    }

    CudaMemoryBackend backend{driver, 0};
    DeviceVerifier verifier{driver};
};

struct ScreenCase {
    const char* name;
    const char* faults;
    bool address_pattern;
    std::uint32_t value;
    std::uint64_t mismatches;
    std::vector<std::pair<int, std::uint64_t>> read_as_1;  // bit, count
    std::vector<std::pair<int, std::uint64_t>> read_as_0;
    std::vector<std::uint64_t> flagged_chunks;
};

const ScreenCase screen_cases[] = {
    {"clean", "", false, 0xAAAAAAAAu, 0, {}, {}, {}},
    {"stuck at 1 under zeros", "stuck_bit = 3 1 1048576 4096\n", false, 0, 1024, {{3, 1024}}, {}, {0}},
    {"stuck at 1 hidden by ones", "stuck_bit = 3 1 1048576 4096\n", false, 0xFFFFFFFFu, 0, {}, {}, {}},
    {"stuck at 0 in the last chunk", "stuck_bit = 31 0 16773120 0\n", false, 0xFFFFFFFFu, 1024, {}, {{31, 1024}},
     {3}},
    // Word indices have bit 3 clear in every other run of 8 words.
    {"address pattern", "stuck_bit = 3 1 1048576 4096\n", true, 0, 512, {{3, 512}}, {}, {0}},
    {"two bits over two chunks", "stuck_bit = 0 0 4194300 8\nstuck_bit = 9 1 4194300 8\n", false, 0x55555555u, 2,
     {{9, 2}}, {{0, 2}}, {0, 1}},
};

TEST_F(DeviceVerifierTest, CountsWrongWordsAndBitsAndFlagsTheirChunks)
{
    for (const ScreenCase& c : screen_cases) {
        SCOPED_TRACE(c.name);
        start(c.faults);
        std::string error;
        ASSERT_TRUE(verifier.load(error)) << error;
        ASSERT_TRUE(verifier.prepare(backend.device_address(), buffer_bytes / 4, chunk_words, error)) << error;
        if (c.address_pattern) {
            ASSERT_TRUE(verifier.fill_word_indices(0, buffer_bytes / 4, error)) << error;
        } else {
            ASSERT_TRUE(backend.fill(0, buffer_bytes / 4, c.value, error)) << error;
        }
        ASSERT_TRUE(verifier.verify(0, buffer_bytes / 4, c.address_pattern, c.value, error)) << error;
        ScreenFindings check;
        ASSERT_TRUE(verifier.collect(check, error)) << error;

        EXPECT_EQ(check.mismatches, c.mismatches);
        ScreenFindings expected;
        for (const auto& bit : c.read_as_1) expected.read_as_1[bit.first] = bit.second;
        for (const auto& bit : c.read_as_0) expected.read_as_0[bit.first] = bit.second;
        EXPECT_EQ(check.read_as_1, expected.read_as_1);
        EXPECT_EQ(check.read_as_0, expected.read_as_0);
        EXPECT_EQ(check.flagged_chunks, c.flagged_chunks);
        TearDown();
    }
}

TEST_F(DeviceVerifierTest, RangesAddUpUntilCleared)
{
    start("stuck_bit = 5 1 4096 0\n");  // every word from 4 KiB on
    std::string error;
    ASSERT_TRUE(verifier.load(error)) << error;
    ASSERT_TRUE(verifier.prepare(backend.device_address(), buffer_bytes / 4, chunk_words, error)) << error;
    ASSERT_TRUE(backend.fill(0, buffer_bytes / 4, 0, error)) << error;

    // The last chunk, then ten words that straddle chunks 1 and 2.
    ASSERT_TRUE(verifier.verify(3 * chunk_words, chunk_words, false, 0, error)) << error;
    ASSERT_TRUE(verifier.verify(2 * chunk_words - 5, 10, false, 0, error)) << error;
    ScreenFindings check;
    ASSERT_TRUE(verifier.collect(check, error)) << error;
    EXPECT_EQ(check.mismatches, chunk_words + 10);
    EXPECT_EQ(check.read_as_1[5], chunk_words + 10);
    EXPECT_EQ(check.flagged_chunks, (std::vector<std::uint64_t>{1, 2, 3}));

    ASSERT_TRUE(verifier.clear(error)) << error;
    ASSERT_TRUE(verifier.collect(check, error)) << error;
    EXPECT_EQ(check.mismatches, 0u);
    EXPECT_TRUE(check.flagged_chunks.empty());

    EXPECT_FALSE(verifier.verify(4 * chunk_words - 1, 2, false, 0, error));
    EXPECT_EQ(error, "device verify range outside the allocation");
}

TEST_F(DeviceVerifierTest, FillWritesEveryWordItsIndex)
{
    start("");
    std::string error;
    ASSERT_TRUE(verifier.load(error)) << error;
    ASSERT_TRUE(verifier.prepare(backend.device_address(), buffer_bytes / 4, chunk_words, error)) << error;
    ASSERT_TRUE(backend.fill(0, buffer_bytes / 4, 0xDEADBEEFu, error)) << error;
    ASSERT_TRUE(verifier.fill_word_indices(7, buffer_bytes / 4 - 7, error)) << error;

    std::vector<std::uint32_t> words(buffer_bytes / 4);
    ASSERT_TRUE(backend.read(0, words.data(), buffer_bytes, error)) << error;
    EXPECT_EQ(words[6], 0xDEADBEEFu);
    for (std::size_t w = 7; w < words.size(); ++w) {
        ASSERT_EQ(words[w], static_cast<std::uint32_t>(w)) << w;
    }
}

TEST_F(DeviceVerifierTest, LoadAndLaunchFailuresAreReported)
{
    struct FailureCase {
        const char* name;
        const char* variant;
        const char* settings;
        bool load_fails;
        const char* error;
    };
    const FailureCase cases[] = {
        {"driver without modules", "cuda-no-modules", "", true,
         "the driver does not offer device kernels (cuModuleLoadData, cuLaunchKernel)"},
        {"JIT refused", "cuda", "jit_refuse = ptxas fatal   : Unsupported .version 6.0\n", true,
         "cuModuleLoadDataEx failed: CUDA_ERROR_INVALID_PTX (a PTX JIT compilation failed): "
         "ptxas fatal   : Unsupported .version 6.0"},
        {"launch fails", "cuda", "fail = cuLaunchKernel 719 every\n", false,
         "cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.settings, c.variant);
        std::string error;
        if (c.load_fails) {
            EXPECT_FALSE(verifier.load(error));
            EXPECT_FALSE(verifier.loaded());
        } else {
            ASSERT_TRUE(verifier.load(error)) << error;
            ASSERT_TRUE(verifier.prepare(backend.device_address(), buffer_bytes / 4, chunk_words, error)) << error;
            EXPECT_FALSE(verifier.verify(0, buffer_bytes / 4, false, 0, error));
        }
        EXPECT_EQ(error, c.error);
        TearDown();
    }
}

}  // namespace
