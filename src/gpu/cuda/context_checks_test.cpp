// A GPU context refused or spoilt, on the fake driver: the refusal names its
// cause, and a restart after a kernel fault is trusted only once confirmed.
#include <gtest/gtest.h>

#include <memory>

#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/fake_cuda_fixture.h"

namespace {

class ContextChecksTest : public FakeCudaTest {};

const char* const exclusive_held =
    "could not create a CUDA context on the selected GPU: the GPU is in exclusive-process compute mode and another "
    "process holds it - close that process, or set the default compute mode (nvidia-smi -c 0)";

TEST_F(ContextChecksTest, ARefusedContextNamesItsCause)
{
    const struct {
        const char* settings;
        bool opens;
        const char* error;
    } cases[] = {
        {"compute_mode = 0 3\nheld_elsewhere = 0\n", false, exclusive_held},
        {"compute_mode = 0 3\n", true, ""},  // exclusive, and nobody else holds it
        {"compute_mode = 0 2\n", false,
         "could not create a CUDA context on the selected GPU: the GPU is in compute-prohibited mode, which lets no "
         "program use it - set the default compute mode (nvidia-smi -c 0)"},
        {"fail = cuDevicePrimaryCtxRetain 46 every\nfail = cuCtxCreate 46 every\n", false,
         "could not create a CUDA context on the selected GPU: CUDA_ERROR_DEVICE_UNAVAILABLE (CUDA-capable device(s) "
         "is/are busy or unavailable): another process may hold the GPU"},
        // Nothing more to tell than the failure itself.
        {"fail = cuDevicePrimaryCtxRetain 2 every\nfail = cuCtxCreate 2 every\n", false,
         "could not create a CUDA context on the selected GPU"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        load_fake(one_fake_device + std::string(c.settings));
        {
            CudaMemoryBackend backend(driver, 0);
            std::string error;
            EXPECT_EQ(backend.acquire_context(error), c.opens);
            EXPECT_EQ(error, c.error);
        }
        expect_nothing_live(unload_and_report());
    }
}

TEST_F(ContextChecksTest, ARestartAfterAKernelFaultIsConfirmedBeforeItIsTrusted)
{
    const struct {
        const char* settings;
        bool recovers;
        const char* error;
        std::uint64_t resets;
    } cases[] = {
        {"", true, "", 1},
        {"fail = cuDevicePrimaryCtxReset 999\n", false, "cuDevicePrimaryCtxReset failed: CUDA_ERROR_UNKNOWN (unknown error)",
         1},
        // The card takes the fresh context, but what it is given does not land.
        {"fills_lost_after_fault = 1\n", false, "the fresh context read back 65536 of 65536 words wrong after a fill", 1},
        // A context of the program's own is simply destroyed and made anew.
        {"fail = cuDevicePrimaryCtxRetain 999 every\n", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        load_fake(one_fake_device + std::string("fail_work = cuMemsetD32 719 1\n") + c.settings);
        {
            CudaMemoryBackend backend(driver, 0);
            std::string error;
            ASSERT_TRUE(backend.allocate(1 << 20, error)) << error;
            ASSERT_FALSE(backend.fill(0, 1 << 18, 7, error));  // the fault spoils the context

            bool memory_lost = false;
            error.clear();
            EXPECT_EQ(backend.recover_device(memory_lost, error), c.recovers);
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(memory_lost);
            if (c.recovers) {
                std::uint32_t word = 0;
                ASSERT_TRUE(backend.fill(0, 1 << 18, 0x600DF00Du, error)) << error;
                ASSERT_TRUE(backend.read((1 << 20) - 4, &word, 4, error)) << error;
                EXPECT_EQ(word, 0x600DF00Du);
            } else {
                EXPECT_EQ(backend.size(), 0u) << "a backend that failed to recover holds nothing";
            }
        }
        auto report = unload_and_report();
        expect_nothing_live(report);
        EXPECT_EQ(report["calls.cuDevicePrimaryCtxReset"], c.resets);
    }
}

TEST_F(ContextChecksTest, TheDeviceListCarriesTheUuidWhereTheDriverGivesIt)
{
    load_fake(one_fake_device + std::string("device = NVIDIA Fake B | 0000:02:00.0 | 67108864\n"
                                            "uuid = 1 GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4aff\n"));
    std::vector<CudaDevice> devices;
    std::string error;
    ASSERT_TRUE(driver.enumerate_devices(devices, error)) << error;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uuid, "");
    EXPECT_EQ(devices[1].uuid, "GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4aff");
}

}  // namespace
