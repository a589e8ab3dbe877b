// The residency check on the fake driver, whose memory past `vram_size` is
// host-backed and served at the link's rate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/residency_check.h"
#include "gpu/cuda_backend.h"
#include "gpu/fake_cuda_fixture.h"

namespace {

const std::uint64_t mib = 1ull << 20;

// 32 MiB tested in 4 MiB slices; the VRAM ends after 16 MiB of it, and work
// beyond runs 128 times slower: a slice there takes 125 ms, well above what
// the fake's own host work for a VRAM slice takes on a busy machine, which
// a fill timed by waiting includes.
const char* const spilled_card =
    "device = NVIDIA Fake RTX | 0000:01:00.0 | 67108864 | 50331648\n"
    "vram_size = 16777216\n"
    "device_bandwidth = 4294967296\n"
    "link_rate = 33554432\n";

class CudaFillTimingTest : public FakeCudaTest {};

}  // namespace

TEST_F(CudaFillTimingTest, HostBackedSlicesAreFoundByEventsOrByWaiting)
{
    struct Case {
        const char* name;
        const char* extra;
        bool events;
    };
    const Case cases[] = {
        {"events", "", true},
        {"no events: timed by waiting", "fail = cuEventCreate 801 every\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_fake(std::string(spilled_card) + c.extra);
        {
            CudaMemoryBackend backend(driver, 0);
            std::string error;
            ASSERT_TRUE(backend.allocate(32 * mib, error)) << error;
            ASSERT_TRUE(backend.fill(0, 8 * mib, 0xAAAAAAAAu, error)) << error;
            ResidencyCheck check;
            ASSERT_TRUE(check_residency(backend, 0xAAAAAAAAu, nullptr, check, error)) << error;
            EXPECT_TRUE(check.ran);
            EXPECT_EQ(check.slices, 8u);
            EXPECT_EQ(check.not_vram_bytes, 16 * mib);
            ASSERT_EQ(check.not_vram.size(), 1u);
            EXPECT_EQ(check.not_vram[0].offset, 16 * mib);

            std::vector<std::uint32_t> words(1024);
            ASSERT_TRUE(backend.read(32 * mib - 4096, words.data(), 4096, error)) << error;
            EXPECT_EQ(words.front(), 0xAAAAAAAAu);
            EXPECT_EQ(words.back(), 0xAAAAAAAAu);
        }
        auto report = unload_and_report();
        expect_nothing_live(report, c.name);
        EXPECT_EQ(report["calls.cuEventElapsedTime"] > 0, c.events);
    }
}

TEST_F(CudaFillTimingTest, AllVramIsOneSpeedAndFailedWorkIsTheFillsError)
{
    load_fake("device = NVIDIA Fake RTX | 0000:01:00.0 | 67108864 | 50331648\nfail_work = cuMemsetD32 719 12\n");
    CudaMemoryBackend backend(driver, 0);
    std::string error;
    ASSERT_TRUE(backend.allocate(32 * mib, error)) << error;
    ASSERT_TRUE(backend.fill(0, 8 * mib, 0, error)) << error;
    ResidencyCheck check;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, error)) << error;
    EXPECT_EQ(check.not_vram_bytes, 0u);
    // The 12th cuMemsetD32 is the third slice of the second check.
    error.clear();
    EXPECT_FALSE(check_residency(backend, 0, nullptr, check, error));
    EXPECT_EQ(error, "fill on the device (cuMemsetD32) failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)");
}

TEST_F(CudaFillTimingTest, LuidIsTrustedOnlyWithANodeMask)
{
    struct Case {
        const char* luid;
        bool trusted;
    };
    // A node mask of 0 (TCC mode) ties the device to no adapter.
    const Case cases[] = {{"luid = 0 0x3f0\n", true}, {"luid = 0 0x3f0 2\n", true}, {"luid = 0 0x3f0 0\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.luid);
        load_fake(std::string(one_fake_device) + c.luid);
        std::vector<CudaDevice> devices;
        std::string error;
        ASSERT_TRUE(driver.enumerate_devices(devices, error)) << error;
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].has_luid, c.trusted);
        EXPECT_EQ(devices[0].luid, c.trusted ? 0x3f0u : 0u);
        expect_nothing_live(unload_and_report());
    }
}
