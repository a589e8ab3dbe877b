// Our hand-written CUDA declarations against the toolkit's cuda.h, when the
// toolkit is on this machine: every entry point the program calls must have
// the same number of parameters with the same sizes, signedness and levels
// of indirection. The check is made at compile time; the test only reports.
#include "gpu/cuda_api.h"

#include <gtest/gtest.h>

#include <type_traits>

#if __has_include(<cuda.h>)
#include <stdint.h>
#include <stdlib.h>
namespace toolkit {
#include <cuda.h>  // NOLINT: wrapped so that its names cannot meet ours
}
#define HAVE_TOOLKIT_HEADER 1
#define TOOLKIT_CUDA_VERSION CUDA_VERSION
#else
#define HAVE_TOOLKIT_HEADER 0
#endif

namespace {

#if HAVE_TOOLKIT_HEADER

template <typename Ours, typename Theirs>
constexpr bool same_abi()
{
    if constexpr (std::is_pointer_v<Ours> || std::is_pointer_v<Theirs>) {
        if constexpr (std::is_pointer_v<Ours> && std::is_pointer_v<Theirs>) {
            using O = std::remove_pointer_t<Ours>;
            using T = std::remove_pointer_t<Theirs>;
            return std::is_const_v<O> == std::is_const_v<T> && same_abi<std::remove_cv_t<O>, std::remove_cv_t<T>>();
        } else {
            return false;
        }
    } else if constexpr (std::is_class_v<Ours> || std::is_class_v<Theirs>) {
        return std::is_class_v<Ours> && std::is_class_v<Theirs>;  // opaque handle types
    } else if constexpr (std::is_void_v<Ours> || std::is_void_v<Theirs>) {
        return std::is_void_v<Ours> && std::is_void_v<Theirs>;
    } else if constexpr (std::is_enum_v<Ours> || std::is_enum_v<Theirs>) {
        return sizeof(Ours) == sizeof(Theirs);  // a C enum's signedness is the compiler's
    } else {
        return sizeof(Ours) == sizeof(Theirs) && std::is_signed_v<Ours> == std::is_signed_v<Theirs>;
    }
}

template <typename R1, typename... A1, typename R2, typename... A2>
constexpr bool same_signature(R1 (*)(A1...), R2 (*)(A2...))
{
    if constexpr (sizeof...(A1) != sizeof...(A2)) {
        return false;
    } else {
        return same_abi<R1, R2>() && (same_abi<A1, A2>() && ...);
    }
}

// cuda.h maps the plain names of the functions with a _v2 form onto it, the
// same export that the loader looks up first.
#define CHECK_ENTRY(ours, theirs) \
    static_assert(same_signature(ours{}, &toolkit::theirs), #theirs " differs from cuda.h")

CHECK_ENTRY(CuInitFn, cuInit);
CHECK_ENTRY(CuDriverGetVersionFn, cuDriverGetVersion);
CHECK_ENTRY(CuDeviceGetCountFn, cuDeviceGetCount);
CHECK_ENTRY(CuDeviceGetFn, cuDeviceGet);
CHECK_ENTRY(CuDeviceGetNameFn, cuDeviceGetName);
CHECK_ENTRY(CuDeviceGetPCIBusIdFn, cuDeviceGetPCIBusId);
CHECK_ENTRY(CuDeviceTotalMemFn, cuDeviceTotalMem);
CHECK_ENTRY(CuDevicePrimaryCtxRetainFn, cuDevicePrimaryCtxRetain);
CHECK_ENTRY(CuDevicePrimaryCtxReleaseFn, cuDevicePrimaryCtxRelease);
#if TOOLKIT_CUDA_VERSION < 13000
// From 13.0 on, cuda.h maps cuCtxCreate onto cuCtxCreate_v4 and declares the
// _v2 export that the loader takes only in its section for the driver's own use.
CHECK_ENTRY(CuCtxCreateFn, cuCtxCreate);
#endif
CHECK_ENTRY(CuCtxDestroyFn, cuCtxDestroy);
CHECK_ENTRY(CuCtxSetCurrentFn, cuCtxSetCurrent);
CHECK_ENTRY(CuMemGetInfoFn, cuMemGetInfo);
CHECK_ENTRY(CuMemAllocFn, cuMemAlloc);
CHECK_ENTRY(CuMemFreeFn, cuMemFree);
CHECK_ENTRY(CuMemsetD32Fn, cuMemsetD32);
CHECK_ENTRY(CuMemcpyDtoDFn, cuMemcpyDtoD);
CHECK_ENTRY(CuMemcpyDtoHFn, cuMemcpyDtoH);
CHECK_ENTRY(CuMemcpyHtoDFn, cuMemcpyHtoD);
CHECK_ENTRY(CuGetErrorNameFn, cuGetErrorName);
CHECK_ENTRY(CuGetErrorStringFn, cuGetErrorString);
CHECK_ENTRY(CuModuleLoadDataFn, cuModuleLoadData);
CHECK_ENTRY(CuModuleLoadDataExFn, cuModuleLoadDataEx);
CHECK_ENTRY(CuModuleGetFunctionFn, cuModuleGetFunction);
CHECK_ENTRY(CuModuleUnloadFn, cuModuleUnload);
CHECK_ENTRY(CuLaunchKernelFn, cuLaunchKernel);
CHECK_ENTRY(CuDeviceGetAttributeFn, cuDeviceGetAttribute);

static_assert(CU_JIT_ERROR_LOG_BUFFER == toolkit::CU_JIT_ERROR_LOG_BUFFER);
static_assert(CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES == toolkit::CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES);
static_assert(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT == toolkit::CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
static_assert(CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT == toolkit::CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT);

// The checker itself must tell a wrong declaration from a right one.
static_assert(!same_signature(static_cast<CUresult (*)(unsigned int*, CUdevice)>(nullptr), &toolkit::cuDeviceTotalMem));
static_assert(!same_signature(static_cast<CUresult (*)(CUmodule*, void*)>(nullptr), &toolkit::cuModuleLoadData));

#endif

TEST(CudaAbi, DeclarationsMatchTheToolkitHeader)
{
    if (!HAVE_TOOLKIT_HEADER) GTEST_SKIP() << "no CUDA toolkit header (cuda.h) on this machine";
    SUCCEED() << "checked at compile time";
}

}  // namespace
