#include "gpu/cuda/cuda_driver.h"

#include <gtest/gtest.h>

#include "gpu/cuda/fake_cuda_fixture.h"
#include "platform/dynamic_library.h"

namespace {

using CudaDriverTest = FakeCudaTest;

const std::string library = platform::cuda_library_file_name();

struct LoadCase {
    const char* label;
    const char* variant;
    std::string settings;
    bool loads;
    std::string error;
};

TEST_F(CudaDriverTest, LoadOutcomes)
{
    const LoadCase cases[] = {
        {"full driver", "cuda", one_fake_device, true, ""},
        {"plain names only", "cuda-plain-names", one_fake_device, true, ""},
        {"no error-name functions", "cuda-no-error-names", one_fake_device, true, ""},
        {"required entry point missing", "cuda-missing-required", one_fake_device, false,
         library + " is present but does not export the required driver API entry points"},
        {"cuInit fails", "cuda", "fail = cuInit 100", false, "cuInit failed: no CUDA-capable device is detected"},
        {"cuInit fails, driver has no texts", "cuda-no-error-names", "fail = cuInit 100", false,
         "cuInit failed: unknown CUDA driver error 100"},
        {"cuInit fails with an unknown code", "cuda", "fail = cuInit 12345", false,
         "cuInit failed: unknown CUDA driver error 12345"},
        {"version query fails", "cuda", "fail = cuDriverGetVersion 999", true, ""},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        use_fake(c.settings, c.variant);
        std::string error = "stale";
        EXPECT_EQ(driver.load(error), c.loads);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(driver.loaded(), c.loads);
        auto report = unload_and_report();
        EXPECT_FALSE(report.empty()) << "the library was not freed";
        EXPECT_EQ(report["calls.cuInit"], c.variant == std::string("cuda-missing-required") ? 0u : 1u);
    }
}

TEST_F(CudaDriverTest, MissingLibraryIsTheDriverNotInstalled)
{
    driver.use_library_at(files.folder() + "/absent/" + library);
    std::string error;
    EXPECT_FALSE(driver.load(error));
    EXPECT_EQ(error, library + " could not be loaded (the NVIDIA display driver is not installed)");
    EXPECT_FALSE(driver.loaded());
}

TEST_F(CudaDriverTest, SecondLoadDoesNotInitialiseAgain)
{
    load_fake(one_fake_device);
    std::string error = "stale";
    EXPECT_TRUE(driver.load(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(unload_and_report()["calls.cuInit"], 1u);
}

TEST_F(CudaDriverTest, LoadAfterUnloadStartsAfresh)
{
    load_fake(one_fake_device + std::string("driver_version = 12040\n"));
    EXPECT_EQ(unload_and_report()["calls.cuInit"], 1u);
    EXPECT_EQ(driver.driver_version(), 0);
    EXPECT_EQ(driver.driver_version_text(), "unknown");

    files.configure_cuda(one_fake_device + std::string("driver_version = 11080\n"));
    std::string error;
    ASSERT_TRUE(driver.load(error)) << error;
    EXPECT_EQ(driver.driver_version_text(), "11.8");
    // A fresh fake counts from zero: the library really was unloaded.
    EXPECT_EQ(unload_and_report()["calls.cuInit"], 1u);
}

TEST_F(CudaDriverTest, DriverVersionText)
{
    const struct {
        const char* setting;
        int version;
        const char* text;
    } cases[] = {
        {"driver_version = 12040", 12040, "12.4"}, {"driver_version = 11080", 11080, "11.8"},
        {"driver_version = 12000", 12000, "12.0"}, {"driver_version = 9020", 9020, "9.2"},
        {"driver_version = 0", 0, "unknown"},      {"driver_version = -5", -5, "unknown"},
        {"fail = cuDriverGetVersion 999", 0, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        load_fake(c.setting);
        EXPECT_EQ(driver.driver_version(), c.version);
        EXPECT_EQ(driver.driver_version_text(), c.text);
        driver.unload();
    }
}

TEST_F(CudaDriverTest, CheckResultWording)
{
    const struct {
        const char* variant;
        CUresult result;
        const char* text;
    } cases[] = {
        {"cuda", 2, "cuMemAlloc failed: CUDA_ERROR_OUT_OF_MEMORY (out of memory)"},
        {"cuda", 999, "cuMemAlloc failed: CUDA_ERROR_UNKNOWN (unknown error)"},
        {"cuda", 4242, "cuMemAlloc failed: CUDA_ERROR_4242 (unknown CUDA driver error 4242)"},
        {"cuda-no-error-names", 2, "cuMemAlloc failed: CUDA_ERROR_2 (unknown CUDA driver error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        load_fake(one_fake_device, c.variant);
        std::string error = "untouched";
        EXPECT_TRUE(driver.check_result(0, "cuMemAlloc", error));
        EXPECT_EQ(error, "untouched");
        EXPECT_FALSE(driver.check_result(c.result, "cuMemAlloc", error));
        EXPECT_EQ(error, c.text);
        driver.unload();
    }
}

TEST_F(CudaDriverTest, ErrorTextsAfterUnloadUseTheFallbacks)
{
    load_fake(one_fake_device);
    driver.unload();
    EXPECT_EQ(driver.error_name(2), "CUDA_ERROR_2");
    EXPECT_EQ(driver.error_text(2), "unknown CUDA driver error 2");
}

TEST_F(CudaDriverTest, EnumerationListsTheDevicesInDriverOrder)
{
    // Only A has a LUID (a Windows driver's answer); B's query is refused.
    load_fake("device = NVIDIA Fake A | 0000:01:00.0 | 8589934592\n"
              "device = NVIDIA Fake B | 0000:0A:00.0 | 12884901888\n"
              "luid = 0 0x0000000100000d2a\n");
    std::vector<CudaDevice> devices(3);
    std::string error = "untouched";
    ASSERT_TRUE(driver.enumerate_devices(devices, error));
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].ordinal, 0);
    EXPECT_EQ(devices[0].name, "NVIDIA Fake A");
    EXPECT_EQ(devices[0].pci_bus_id, "0000:01:00.0");
    EXPECT_EQ(devices[0].total_bytes, 8589934592u);
    EXPECT_TRUE(devices[0].has_luid);
    EXPECT_EQ(devices[0].luid, 0x0000000100000d2aULL);
    EXPECT_EQ(devices[1].ordinal, 1);
    EXPECT_EQ(devices[1].name, "NVIDIA Fake B");
    EXPECT_EQ(devices[1].pci_bus_id, "0000:0A:00.0");
    EXPECT_EQ(devices[1].total_bytes, 12884901888u);
    EXPECT_FALSE(devices[1].has_luid);
}

TEST_F(CudaDriverTest, EnumerationFailures)
{
    const struct {
        std::string settings;
        const char* error;
    } cases[] = {
        {one_fake_device + std::string("fail = cuDeviceGetCount 999"),
         "cuDeviceGetCount failed: CUDA_ERROR_UNKNOWN (unknown error)"},
        {"", "no CUDA-capable devices reported by the driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        load_fake(c.settings);
        std::vector<CudaDevice> devices(1);
        std::string error;
        EXPECT_FALSE(driver.enumerate_devices(devices, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(devices.empty());
        driver.unload();
    }
    std::vector<CudaDevice> devices(1);
    std::string error;
    EXPECT_FALSE(driver.enumerate_devices(devices, error));
    EXPECT_EQ(error, "CUDA driver API is not loaded");
    EXPECT_TRUE(devices.empty());
}

const char* three_devices =
    "device = Fake 0 | 0000:01:00.0 | 1000\n"
    "device = Fake 1 | 0000:02:00.0 | 2000\n"
    "device = Fake 2 | 0000:03:00.0 | 3000\n";

// Each query that fails leaves its own field at the fallback and the others intact.
TEST_F(CudaDriverTest, PartialFailuresShapeTheRecords)
{
    struct Expected {
        int ordinal;
        const char* name;
        const char* bus_id;
        std::uint64_t total;
    };
    const struct {
        const char* failure;
        std::vector<Expected> devices;
    } cases[] = {
        {"fail = cuDeviceGet 101 2",
         {{0, "Fake 0", "0000:01:00.0", 1000}, {2, "Fake 2", "0000:03:00.0", 3000}}},
        {"fail = cuDeviceGet 101 every", {}},
        {"fail = cuDeviceGetName 999 2",
         {{0, "Fake 0", "0000:01:00.0", 1000}, {1, "unknown NVIDIA GPU", "0000:02:00.0", 2000},
          {2, "Fake 2", "0000:03:00.0", 3000}}},
        {"fail = cuDeviceGetPCIBusId 999 1",
         {{0, "Fake 0", "", 1000}, {1, "Fake 1", "0000:02:00.0", 2000}, {2, "Fake 2", "0000:03:00.0", 3000}}},
        {"fail = cuDeviceTotalMem 999 3",
         {{0, "Fake 0", "0000:01:00.0", 1000}, {1, "Fake 1", "0000:02:00.0", 2000}, {2, "Fake 2", "0000:03:00.0", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        load_fake(three_devices + std::string(c.failure));
        std::vector<CudaDevice> devices;
        std::string error = "untouched";
        ASSERT_TRUE(driver.enumerate_devices(devices, error));
        EXPECT_EQ(error, "untouched");
        ASSERT_EQ(devices.size(), c.devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].ordinal, c.devices[i].ordinal);
            EXPECT_EQ(devices[i].name, c.devices[i].name);
            EXPECT_EQ(devices[i].pci_bus_id, c.devices[i].bus_id);
            EXPECT_EQ(devices[i].total_bytes, c.devices[i].total);
        }
        driver.unload();
    }
}

// A name as long as the buffer is cut by the driver, never overrun.
TEST_F(CudaDriverTest, LongNameStaysInsideItsBuffer)
{
    const std::string long_name(300, 'N');
    load_fake("device = " + long_name + " | 0000:01:00.0 | 1000\n");
    std::vector<CudaDevice> devices;
    std::string error;
    ASSERT_TRUE(driver.enumerate_devices(devices, error));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, std::string(255, 'N'));
}

}  // namespace
