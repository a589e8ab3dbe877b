// The CUDA toolkit ships a link-time stub libcuda.so that answers every call
// with "stub library"; loading it must fail at cuInit, not later.
#include "gpu/cuda/cuda_driver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(CudaToolkitStub, LoadFailsAtInit)
{
    const char* candidates[] = {"/usr/local/cuda/lib64/stubs/libcuda.so", "/usr/local/cuda/lib/stubs/libcuda.so",
                                "/usr/local/cuda/targets/x86_64-linux/lib/stubs/libcuda.so"};
    std::string stub;
    for (const char* candidate : candidates) {
        if (std::filesystem::exists(candidate)) {
            stub = candidate;
            break;
        }
    }
    if (stub.empty()) GTEST_SKIP() << "no CUDA toolkit stub on this machine";

    CudaDriver driver;
    driver.use_library_at(stub);
    std::string error;
    EXPECT_FALSE(driver.load(error));
    EXPECT_FALSE(driver.loaded());
    // Its error-text functions fail as well, so the fallback text names the code.
    const std::string prefix = "cuInit failed: ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(error.size(), prefix.size());
    if (error.find("unknown CUDA driver error") != std::string::npos) {
        EXPECT_EQ(error, "cuInit failed: unknown CUDA driver error 34");
    }
}

}  // namespace
