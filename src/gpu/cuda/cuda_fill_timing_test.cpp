// The residency check on the fake driver, whose memory past `vram_size` is
// host-backed and served at the link's rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/sweep/residency_check.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/fake_cuda_fixture.h"

namespace {

const std::uint64_t mib = 1ull << 20;

// 32 MiB tested in 4 MiB slices; the VRAM ends after 16 MiB of it, and work
// beyond runs at the link's rate.
const char* const spilled_card =
    "device = NVIDIA Fake RTX | 0000:01:00.0 | 67108864 | 50331648\n"
    "vram_size = 16777216\n";
const char* const no_events = "fail = cuEventCreate 801 every\n";

class CudaFillTimingTest : public FakeCudaTest {};

// Threads that keep the host's cores busy while they live.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            loops_.emplace_back([this] {
                while (busy_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        busy_ = false;
        for (std::thread& loop : loops_) loop.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> busy_{true};
    std::vector<std::thread> loops_;
};

}  // namespace

TEST_F(CudaFillTimingTest, HostBackedSlicesAreFoundByEventsOrByWaiting)
{
    struct Case {
        const char* name;
        const char* extra;
        bool events;
    };
    // Timed by waiting, the fake's VRAM fills take the host's time, which a
    // sanitizer build stretches: the link is slow enough to stay 16 times
    // slower even then.
    const Case cases[] = {
        {"events", "link_rate = 1073741824\n", true},
        {"no events: timed by waiting", "link_rate = 16777216\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_fake(std::string(spilled_card) + c.extra + (c.events ? "" : no_events));
        {
            CudaMemoryBackend backend(driver, 0);
            std::string error;
            ASSERT_TRUE(backend.allocate(32 * mib, error)) << error;
            ASSERT_TRUE(backend.fill(0, 8 * mib, 0xAAAAAAAAu, error)) << error;
            ResidencyCheck check;
            ByteRange at;
            ASSERT_TRUE(check_residency(backend, 0xAAAAAAAAu, nullptr, check, at, error)) << error;
            EXPECT_TRUE(check.ran);
            EXPECT_EQ(check.timed_by_waiting, !c.events);
            // The driver has events; it refused to make one.
            EXPECT_EQ(check.why_by_waiting.rfind("cuEventCreate failed: CUDA_ERROR_NOT_SUPPORTED", 0),
                      c.events ? std::string::npos : 0u)
                << check.why_by_waiting;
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

TEST_F(CudaFillTimingTest, AllVramIsOneSpeedAndFailedWorkIsTheSlicesError)
{
    load_fake("device = NVIDIA Fake RTX | 0000:01:00.0 | 67108864 | 50331648\nfail_work = cuMemsetD32 719 14\n");
    CudaMemoryBackend backend(driver, 0);
    std::string error;
    ASSERT_TRUE(backend.allocate(32 * mib, error)) << error;
    ASSERT_TRUE(backend.fill(0, 8 * mib, 0, error)) << error;
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_EQ(check.not_vram_bytes, 0u);
    // A check fills the whole buffer, then each of its 8 slices: the 14th
    // cuMemsetD32 is the third slice of the second check.
    error.clear();
    EXPECT_FALSE(check_residency(backend, 0, nullptr, check, at, error));
    EXPECT_EQ(error, "fill on the device (cuMemsetD32) failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)");
    // The failure shows at the first wait after it, which may be for an
    // event before the slice's own: the range named holds the slice and
    // every slice queued after it.
    EXPECT_LE(at.offset, 8 * mib);
    EXPECT_EQ(at.offset + at.bytes, 32 * mib);
}

// The device idles while the host is late, and an event recorded before
// the host's delay counts it: the timed fills are therefore queued behind a
// lead fill. A healthy card under two busy loops on the host, which make
// the host late often, never has a slice named, timed by events or by
// waiting.
TEST_F(CudaFillTimingTest, AHostLateToQueueIsNotTakenForSlowMemory)
{
    load_fake(one_fake_device);
    {
        CudaMemoryBackend backend(driver, 0);
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error)) << error;
        const CudaApi& api = driver.api();
        CUevent start = nullptr;
        CUevent end = nullptr;
        ASSERT_EQ(api.cuEventCreate(&start, 0), CUDA_SUCCESS);
        ASSERT_EQ(api.cuEventCreate(&end, 0), CUDA_SUCCESS);
        ASSERT_EQ(api.cuEventRecord(start, nullptr), CUDA_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(backend.fill(0, mib, 0, error)) << error;
        ASSERT_EQ(api.cuEventRecord(end, nullptr), CUDA_SUCCESS);
        ASSERT_EQ(api.cuEventSynchronize(end), CUDA_SUCCESS);
        float milliseconds = 0;
        ASSERT_EQ(api.cuEventElapsedTime(&milliseconds, start, end), CUDA_SUCCESS);
        EXPECT_GE(milliseconds, 20.0f);
        api.cuEventDestroy(start);
        api.cuEventDestroy(end);
    }
    expect_nothing_live(unload_and_report());

    const BusyLoops loops(2);
    for (const char* extra : {"", no_events}) {
        SCOPED_TRACE(*extra == 0 ? "events" : "timed by waiting");
        load_fake(std::string(one_fake_device) + extra);
        {
            CudaMemoryBackend backend(driver, 0);
            std::string error;
            ASSERT_TRUE(backend.allocate(32 * mib, error)) << error;
            ASSERT_TRUE(backend.fill(0, 8 * mib, 0, error)) << error;
            for (int run = 0; run < 10; ++run) {
                ResidencyCheck check;
                ByteRange at;
                ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
                EXPECT_EQ(check.not_vram_bytes, 0u) << "run " << run;
            }
        }
        expect_nothing_live(unload_and_report());
    }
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
