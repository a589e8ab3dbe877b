// Our hand-written CUDA declarations against the toolkit's cuda.h, when the
// toolkit is on this machine. Each row below pairs a member of the loader's
// table with the export it binds on a current driver; cuda.h is read with
// every export declared under its own name, so the compiler holds our type
// of that member against the vendor's declaration of that very export. The
// test then asks the toolkit's stub libcuda.so, which exports what the
// driver exports, which name the loader's lookup order picks for each entry
// point, and makes sure that pair has its row.
#include "gpu/cuda/cuda_api.h"
#include "gpu/cuda/cuda_driver.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "declaration_match.h"
#include "platform/dynamic_library.h"

#if __has_include(<cuda.h>)
#include <stdint.h>
#include <stdlib.h>
namespace toolkit {
// Declares each export by its own name (cuMemAlloc_v2 and the 32-bit
// cuMemAlloc alike) instead of mapping plain names onto the newest form.
#define __CUDA_API_VERSION_INTERNAL 1
#include <cuda.h>  // NOLINT: wrapped so that its names cannot meet ours
#undef __CUDA_API_VERSION_INTERNAL
}  // namespace toolkit
#define HAVE_TOOLKIT_HEADER 1
#else
#define HAVE_TOOLKIT_HEADER 0
#endif

namespace {

// (member of CudaApi, export it binds on a current driver)
#define CUDA_BOUND_EXPORTS(X)                                 \
    X(cuInit, cuInit)                                         \
    X(cuDriverGetVersion, cuDriverGetVersion)                 \
    X(cuDeviceGetCount, cuDeviceGetCount)                     \
    X(cuDeviceGet, cuDeviceGet)                               \
    X(cuDeviceGetName, cuDeviceGetName)                       \
    X(cuDeviceGetPCIBusId, cuDeviceGetPCIBusId)               \
    X(cuDeviceTotalMem, cuDeviceTotalMem_v2)                  \
    X(cuDevicePrimaryCtxRetain, cuDevicePrimaryCtxRetain)     \
    X(cuDevicePrimaryCtxRelease, cuDevicePrimaryCtxRelease_v2) \
    X(cuCtxCreate, cuCtxCreate_v2)                            \
    X(cuCtxDestroy, cuCtxDestroy_v2)                          \
    X(cuCtxSetCurrent, cuCtxSetCurrent)                       \
    X(cuCtxSynchronize, cuCtxSynchronize)                     \
    X(cuMemGetInfo, cuMemGetInfo_v2)                          \
    X(cuMemAlloc, cuMemAlloc_v2)                              \
    X(cuMemFree, cuMemFree_v2)                                \
    X(cuMemsetD32, cuMemsetD32_v2)                            \
    X(cuMemcpyDtoD, cuMemcpyDtoD_v2)                          \
    X(cuMemcpyDtoH, cuMemcpyDtoH_v2)                          \
    X(cuMemcpyHtoD, cuMemcpyHtoD_v2)                          \
    X(cuGetErrorName, cuGetErrorName)                         \
    X(cuGetErrorString, cuGetErrorString)                     \
    X(cuDeviceGetLuid, cuDeviceGetLuid)                       \
    X(cuModuleLoadData, cuModuleLoadData)                     \
    X(cuModuleLoadDataEx, cuModuleLoadDataEx)                 \
    X(cuModuleGetFunction, cuModuleGetFunction)               \
    X(cuModuleUnload, cuModuleUnload)                         \
    X(cuLaunchKernel, cuLaunchKernel)                         \
    X(cuMemAllocHost, cuMemAllocHost_v2)                      \
    X(cuMemFreeHost, cuMemFreeHost)                           \
    X(cuStreamCreate, cuStreamCreate)                         \
    X(cuStreamDestroy, cuStreamDestroy_v2)                    \
    X(cuMemcpyDtoHAsync, cuMemcpyDtoHAsync_v2)                \
    X(cuStreamSynchronize, cuStreamSynchronize)               \
    X(cuDeviceGetUuid, cuDeviceGetUuid_v2)                    \
    X(cuDevicePrimaryCtxReset, cuDevicePrimaryCtxReset_v2)    \
    X(cuDevicePrimaryCtxGetState, cuDevicePrimaryCtxGetState) \
    X(cuDeviceGetAttribute, cuDeviceGetAttribute)             \
    X(cuEventCreate, cuEventCreate)                           \
    X(cuEventRecord, cuEventRecord)                           \
    X(cuEventSynchronize, cuEventSynchronize)                 \
    X(cuEventElapsedTime, cuEventElapsedTime_v2)              \
    X(cuEventDestroy, cuEventDestroy_v2)

#if HAVE_TOOLKIT_HEADER

#define CHECK_SIGNATURE(member, vendor_export)                                                   \
    static_assert(abi_check::declares_same<decltype(CudaApi::member), decltype(toolkit::vendor_export)>(), \
                  "CudaApi::" #member " differs from cuda.h's " #vendor_export);
CUDA_BOUND_EXPORTS(CHECK_SIGNATURE)
#undef CHECK_SIGNATURE

static_assert(CUDA_SUCCESS == toolkit::CUDA_SUCCESS);
static_assert(sizeof(CUresult) == sizeof(toolkit::CUresult));
static_assert(CU_JIT_ERROR_LOG_BUFFER == toolkit::CU_JIT_ERROR_LOG_BUFFER);
static_assert(CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES == toolkit::CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES);
static_assert(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT == toolkit::CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
static_assert(CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT == toolkit::CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT);

// The checker itself must tell a wrong declaration from a right one: the
// 32-bit size of the plain export, the _v2 synchronisation that takes a
// context, a lost const.
static_assert(!abi_check::declares_same<CuDeviceTotalMemFn, decltype(toolkit::cuDeviceTotalMem)>());
static_assert(!abi_check::declares_same<CuMemAllocFn, decltype(toolkit::cuMemAlloc)>());
static_assert(!abi_check::declares_same<CuCtxSynchronizeFn, decltype(toolkit::cuCtxSynchronize_v2)>());
static_assert(!abi_check::declares_same<CUresult (*)(CUmodule*, void*), decltype(toolkit::cuModuleLoadData)>());

#endif

const char* const toolkit_stub_candidates[] = {
    "/usr/local/cuda/lib64/stubs/libcuda.so",
    "/usr/local/cuda/targets/x86_64-linux/lib/stubs/libcuda.so",
    "/usr/local/cuda/lib/stubs/libcuda.so",
};

TEST(CudaAbi, EveryExportTheLoaderBindsHasItsDeclarationChecked)
{
    if (!HAVE_TOOLKIT_HEADER) GTEST_SKIP() << "no CUDA toolkit header (cuda.h) on this machine";
    platform::LibraryHandle stub = nullptr;
    for (const char* path : toolkit_stub_candidates) {
        if ((stub = platform::open_library_at(path)) != nullptr) break;
    }
    if (stub == nullptr) GTEST_SKIP() << "no CUDA toolkit stub libcuda.so on this machine";

    const std::set<std::pair<std::string, std::string>> checked = {
#define ROW(member, vendor_export) {#member, #vendor_export},
        CUDA_BOUND_EXPORTS(ROW)
#undef ROW
    };
    for (const EntryPointExports& entry : cuda_entry_point_exports()) {
        std::string bound;
        for (const std::string& name : entry.exports) {
            if (platform::find_symbol(stub, name.c_str()) != nullptr) {
                bound = name;
                break;
            }
        }
        if (bound.empty()) {
            ADD_FAILURE() << "CudaApi::" << entry.field << ": the driver exports none of its names";
            continue;
        }
        EXPECT_EQ(checked.count({entry.field, bound}), 1u)
            << "CudaApi::" << entry.field << " is bound to " << bound << ", which has no row in CUDA_BOUND_EXPORTS";
    }
    platform::close_library(stub);
}

}  // namespace
