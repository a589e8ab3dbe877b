// A CudaDriver on the fake CUDA driver. After every test the fake, unloaded,
// must report that nothing it handed out is still live.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_drivers.h"
#include "gpu/cuda/cuda_driver.h"

inline std::string current_test_folder_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

class FakeCudaTest : public ::testing::Test {
protected:
    FakeCudaTest() : files(current_test_folder_name()) {}

    // Points the driver at a fake variant with these settings; does not load.
    void use_fake(const std::string& settings, const std::string& variant = "cuda")
    {
        files.configure_cuda(settings);
        driver.use_library_at(fake_library_path(variant));
    }

    void load_fake(const std::string& settings, const std::string& variant = "cuda")
    {
        use_fake(settings, variant);
        std::string error;
        ASSERT_TRUE(driver.load(error)) << error;
    }

    // Unloads and returns what the fake reported.
    std::map<std::string, std::uint64_t> unload_and_report()
    {
        driver.unload();
        return files.cuda_report();
    }

    // Nothing the fake handed out is still live in its report.
    static void expect_nothing_live(std::map<std::string, std::uint64_t> report, const std::string& label = "")
    {
        EXPECT_EQ(report["live_allocations"], 0u) << label;
        EXPECT_EQ(report["live_contexts"], 0u) << label;
        EXPECT_EQ(report["live_streams"], 0u) << label;
        EXPECT_EQ(report["live_host_buffers"], 0u) << label;
        EXPECT_EQ(report["live_events"], 0u) << label;
        EXPECT_EQ(report["legacy_calls"], 0u) << label << ": a plain-named legacy entry point was called";
    }

    void TearDown() override
    {
        auto report = unload_and_report();
        if (!report.empty()) {
            expect_nothing_live(report);
            EXPECT_EQ(report["live_modules"], 0u);
        }
    }

    FakeDriverFiles files;
    CudaDriver driver;
};

constexpr const char* one_fake_device = "device = NVIDIA Fake RTX | 0000:01:00.0 | 67108864 | 50331648\n";
