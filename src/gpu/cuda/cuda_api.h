// The CUDA driver API as this program calls it, declared here because the
// driver is loaded at run time and no vendor header is used. Widths follow
// NVIDIA's driver API reference: CUresult is a C enum (32 bits), CUdevice an
// int, CUdeviceptr 64 bits in the _v2 functions, sizes size_t. x64 Windows
// has one calling convention, so no decoration is needed.
#pragma once

#include <cstddef>
#include <cstdint>

using CUresult = std::uint32_t;
using CUdevice = int;
struct CUctx_st;
using CUcontext = CUctx_st*;
using CUdeviceptr = unsigned long long;
struct CUmod_st;
using CUmodule = CUmod_st*;
struct CUfunc_st;
using CUfunction = CUfunc_st*;
struct CUstream_st;
using CUstream = CUstream_st*;
struct CUevent_st;
using CUevent = CUevent_st*;
using CUjit_option = int;  // a C enum

constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER = 5;
constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES = 6;

constexpr CUresult CUDA_SUCCESS = 0;
// An uncorrectable ECC error was seen during the work; the context is
// unusable from then on.
constexpr CUresult CUDA_ERROR_ECC_UNCORRECTABLE = 214;

using CUdevice_attribute = int;  // a C enum
constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16;
// 1 when a watchdog (a display driver's) stops kernels that run too long.
constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT = 17;
// 1 on a GPU that shares the host's memory (Jetson, some laptops' GPUs).
constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_INTEGRATED = 18;

extern "C" {
using CuInitFn = CUresult (*)(unsigned int flags);
using CuDriverGetVersionFn = CUresult (*)(int* version);
using CuDeviceGetCountFn = CUresult (*)(int* count);
using CuDeviceGetFn = CUresult (*)(CUdevice* device, int ordinal);
using CuDeviceGetNameFn = CUresult (*)(char* name, int length, CUdevice device);
using CuDeviceGetPCIBusIdFn = CUresult (*)(char* bus_id, int length, CUdevice device);
using CuDeviceGetAttributeFn = CUresult (*)(int* value, CUdevice_attribute attribute, CUdevice device);
using CuDeviceTotalMemFn = CUresult (*)(std::size_t* bytes, CUdevice device);
using CuDevicePrimaryCtxRetainFn = CUresult (*)(CUcontext* context, CUdevice device);
using CuDevicePrimaryCtxReleaseFn = CUresult (*)(CUdevice device);
using CuCtxCreateFn = CUresult (*)(CUcontext* context, unsigned int flags, CUdevice device);
using CuCtxDestroyFn = CUresult (*)(CUcontext context);
using CuCtxSetCurrentFn = CUresult (*)(CUcontext context);
using CuCtxSynchronizeFn = CUresult (*)();
using CuMemGetInfoFn = CUresult (*)(std::size_t* free_bytes, std::size_t* total_bytes);
using CuMemAllocFn = CUresult (*)(CUdeviceptr* pointer, std::size_t bytes);
using CuMemFreeFn = CUresult (*)(CUdeviceptr pointer);
using CuMemsetD32Fn = CUresult (*)(CUdeviceptr destination, unsigned int value, std::size_t word_count);
using CuMemcpyDtoDFn = CUresult (*)(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes);
using CuMemcpyDtoHFn = CUresult (*)(void* host_destination, CUdeviceptr source, std::size_t bytes);
using CuMemcpyHtoDFn = CUresult (*)(CUdeviceptr destination, const void* host_source, std::size_t bytes);
using CuModuleLoadDataFn = CUresult (*)(CUmodule* module, const void* image);
using CuModuleLoadDataExFn = CUresult (*)(CUmodule* module, const void* image, unsigned int option_count,
                                          CUjit_option* options, void** option_values);
using CuModuleGetFunctionFn = CUresult (*)(CUfunction* function, CUmodule module, const char* name);
using CuModuleUnloadFn = CUresult (*)(CUmodule module);
using CuLaunchKernelFn = CUresult (*)(CUfunction function, unsigned int grid_x, unsigned int grid_y,
                                      unsigned int grid_z, unsigned int block_x, unsigned int block_y,
                                      unsigned int block_z, unsigned int shared_bytes, CUstream stream,
                                      void** kernel_parameters, void** extra);
using CuGetErrorNameFn = CUresult (*)(CUresult error, const char** text);
using CuGetErrorStringFn = CUresult (*)(CUresult error, const char** text);
// Eight bytes: the LUID Windows gives the adapter (DXGI's AdapterLuid).
using CuDeviceGetLuidFn = CUresult (*)(char* luid, unsigned int* device_node_mask, CUdevice device);
using CuMemAllocHostFn = CUresult (*)(void** pointer, std::size_t bytes);
using CuMemFreeHostFn = CUresult (*)(void* pointer);
using CuStreamCreateFn = CUresult (*)(CUstream* stream, unsigned int flags);
using CuStreamDestroyFn = CUresult (*)(CUstream stream);
using CuMemcpyDtoHAsyncFn = CUresult (*)(void* host_destination, CUdeviceptr source, std::size_t bytes,
                                         CUstream stream);
using CuStreamSynchronizeFn = CUresult (*)(CUstream stream);
// The _v2 form gives a MIG instance a UUID of its own.
struct CUuuid {
    char bytes[16];
};
using CuDeviceGetUuidFn = CUresult (*)(CUuuid* uuid, CUdevice device);
// Destroys every allocation of the primary context and resets its state.
using CuDevicePrimaryCtxResetFn = CUresult (*)(CUdevice device);
using CuDevicePrimaryCtxGetStateFn = CUresult (*)(CUdevice device, unsigned int* flags, int* active);
using CuEventCreateFn = CUresult (*)(CUevent* event, unsigned int flags);
using CuEventRecordFn = CUresult (*)(CUevent event, CUstream stream);
using CuEventSynchronizeFn = CUresult (*)(CUevent event);
using CuEventElapsedTimeFn = CUresult (*)(float* milliseconds, CUevent start, CUevent end);
using CuEventDestroyFn = CUresult (*)(CUevent event);
}

constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_MODE = 20;
// CUcomputemode
constexpr int CU_COMPUTEMODE_DEFAULT = 0;
constexpr int CU_COMPUTEMODE_EXCLUSIVE = 1;  // one thread (removed in later drivers)
constexpr int CU_COMPUTEMODE_PROHIBITED = 2;
constexpr int CU_COMPUTEMODE_EXCLUSIVE_PROCESS = 3;
// "all CUDA-capable devices are busy or unavailable"
constexpr CUresult CUDA_ERROR_DEVICE_UNAVAILABLE = 46;

// The entry-point table, in lookup order. cuCtxSynchronize is looked up by
// its plain name only: current drivers also export a cuCtxSynchronize_v2
// that takes a context.
struct CudaApi {
    CuInitFn cuInit = nullptr;
    CuDriverGetVersionFn cuDriverGetVersion = nullptr;
    CuDeviceGetCountFn cuDeviceGetCount = nullptr;
    CuDeviceGetFn cuDeviceGet = nullptr;
    CuDeviceGetNameFn cuDeviceGetName = nullptr;
    CuDeviceGetPCIBusIdFn cuDeviceGetPCIBusId = nullptr;
    CuDeviceTotalMemFn cuDeviceTotalMem = nullptr;
    CuDevicePrimaryCtxRetainFn cuDevicePrimaryCtxRetain = nullptr;
    CuDevicePrimaryCtxReleaseFn cuDevicePrimaryCtxRelease = nullptr;
    CuCtxCreateFn cuCtxCreate = nullptr;
    CuCtxDestroyFn cuCtxDestroy = nullptr;
    CuCtxSetCurrentFn cuCtxSetCurrent = nullptr;
    CuCtxSynchronizeFn cuCtxSynchronize = nullptr;
    CuMemGetInfoFn cuMemGetInfo = nullptr;
    CuMemAllocFn cuMemAlloc = nullptr;
    CuMemFreeFn cuMemFree = nullptr;
    CuMemsetD32Fn cuMemsetD32 = nullptr;
    CuMemcpyDtoDFn cuMemcpyDtoD = nullptr;
    CuMemcpyDtoHFn cuMemcpyDtoH = nullptr;
    CuMemcpyHtoDFn cuMemcpyHtoD = nullptr;
    CuGetErrorNameFn cuGetErrorName = nullptr;
    CuGetErrorStringFn cuGetErrorString = nullptr;
    CuDeviceGetLuidFn cuDeviceGetLuid = nullptr;
    CuDeviceGetAttributeFn cuDeviceGetAttribute = nullptr;
    // Device kernels (optional: without them the host verifies everything).
    CuModuleLoadDataFn cuModuleLoadData = nullptr;
    CuModuleLoadDataExFn cuModuleLoadDataEx = nullptr;  // only for the JIT error log
    CuModuleGetFunctionFn cuModuleGetFunction = nullptr;
    CuModuleUnloadFn cuModuleUnload = nullptr;
    CuLaunchKernelFn cuLaunchKernel = nullptr;
    // Optional: page-locked buffers and a stream for reads that overlap the
    // comparison; without any of them reads are synchronous.
    CuMemAllocHostFn cuMemAllocHost = nullptr;
    CuMemFreeHostFn cuMemFreeHost = nullptr;
    CuStreamCreateFn cuStreamCreate = nullptr;
    CuStreamDestroyFn cuStreamDestroy = nullptr;
    CuMemcpyDtoHAsyncFn cuMemcpyDtoHAsync = nullptr;
    CuStreamSynchronizeFn cuStreamSynchronize = nullptr;
    // Optional: what identifies the card, and a confirmed restart of the
    // primary context after a kernel fault.
    CuDeviceGetUuidFn cuDeviceGetUuid = nullptr;
    CuDevicePrimaryCtxResetFn cuDevicePrimaryCtxReset = nullptr;
    CuDevicePrimaryCtxGetStateFn cuDevicePrimaryCtxGetState = nullptr;
    // Optional: events time device work by the device's clock; without
    // them it is timed by waiting for it.
    CuEventCreateFn cuEventCreate = nullptr;
    CuEventRecordFn cuEventRecord = nullptr;
    CuEventSynchronizeFn cuEventSynchronize = nullptr;
    CuEventElapsedTimeFn cuEventElapsedTime = nullptr;
    CuEventDestroyFn cuEventDestroy = nullptr;
};
