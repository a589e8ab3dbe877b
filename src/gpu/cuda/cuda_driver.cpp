#include "gpu/cuda/cuda_driver.h"

#include <cstring>
#include <map>

#include "console/format.h"
#include "console/outside_text.h"
#include "gpu/device_uuid.h"
#include "gpu/pci_address.h"

namespace {

template <typename Fn>
void store(Fn& slot, void* address)
{
    slot = reinterpret_cast<Fn>(address);
}

struct EntryPoint {
    const char* name;
    bool required;
    bool plain_name_only;  // its _v2 export has another signature
    void (*bind)(CudaApi& api, void* address);
};

#define ENTRY_NAMED(field, required, plain_name_only) \
    { #field, required, plain_name_only, [](CudaApi& api, void* address) { store(api.field, address); } }
#define ENTRY(field, required) ENTRY_NAMED(field, required, false)

const EntryPoint entry_points[] = {
    ENTRY(cuInit, true),
    ENTRY(cuDriverGetVersion, true),
    ENTRY(cuDeviceGetCount, true),
    ENTRY(cuDeviceGet, true),
    ENTRY(cuDeviceGetName, true),
    ENTRY(cuDeviceGetPCIBusId, true),
    ENTRY(cuDeviceTotalMem, true),
    ENTRY(cuDevicePrimaryCtxRetain, true),
    ENTRY(cuDevicePrimaryCtxRelease, true),
    ENTRY(cuCtxCreate, true),
    ENTRY(cuCtxDestroy, true),
    ENTRY(cuCtxSetCurrent, true),
    ENTRY_NAMED(cuCtxSynchronize, true, true),
    ENTRY(cuMemGetInfo, true),
    ENTRY(cuMemAlloc, true),
    ENTRY(cuMemFree, true),
    ENTRY(cuMemsetD32, true),
    ENTRY(cuMemcpyDtoD, true),
    ENTRY(cuMemcpyDtoH, true),
    ENTRY(cuMemcpyHtoD, true),
    ENTRY(cuGetErrorName, false),
    ENTRY(cuGetErrorString, false),
    ENTRY(cuDeviceGetLuid, false),
    ENTRY(cuDeviceGetAttribute, false),
    ENTRY(cuModuleLoadData, false),
    ENTRY(cuModuleLoadDataEx, false),
    ENTRY(cuModuleGetFunction, false),
    ENTRY(cuModuleUnload, false),
    ENTRY(cuLaunchKernel, false),
    ENTRY(cuMemAllocHost, false),
    ENTRY(cuMemFreeHost, false),
    ENTRY(cuStreamCreate, false),
    ENTRY(cuStreamDestroy, false),
    ENTRY(cuMemcpyDtoHAsync, false),
    ENTRY(cuStreamSynchronize, false),
    ENTRY(cuDeviceGetUuid, false),
    ENTRY(cuDevicePrimaryCtxReset, false),
    ENTRY(cuDevicePrimaryCtxGetState, false),
    ENTRY(cuEventCreate, false),
    ENTRY(cuEventRecord, false),
    ENTRY(cuEventSynchronize, false),
    ENTRY(cuEventElapsedTime, false),
    ENTRY(cuEventDestroy, false),
};

#undef ENTRY
#undef ENTRY_NAMED

// The _v2 export is the 64-bit form where the driver has one, so it is
// tried first.
std::vector<std::string> export_names(const EntryPoint& entry)
{
    if (entry.plain_name_only) return {entry.name};
    return {std::string(entry.name) + "_v2", entry.name};
}

}  // namespace

std::vector<EntryPointExports> cuda_entry_point_exports()
{
    std::vector<EntryPointExports> all;
    for (const EntryPoint& entry : entry_points) all.push_back({entry.name, export_names(entry)});
    return all;
}

namespace {
thread_local std::map<const CudaDriver*, CudaDriver::Failure> failures_of_this_thread;
}

CudaDriver::~CudaDriver()
{
    unload();
    failures_of_this_thread.erase(this);  // a driver made later at this address starts clean
}

bool CudaDriver::load(std::string& error)
{
    error.clear();
    if (module_ != nullptr) return true;

    const std::string file_name = platform::cuda_library_file_name();
    module_ = library_path_.empty() ? platform::open_system_library(file_name)
                                    : platform::open_library_at(library_path_);
    if (module_ == nullptr) {
        error = file_name + " could not be loaded (the NVIDIA display driver is not installed)";
        return false;
    }

    bool all_required = true;
    for (const EntryPoint& entry : entry_points) {
        entry.bind(api_, nullptr);
        void* address = nullptr;
        for (const std::string& name : export_names(entry)) {
            address = platform::find_symbol(module_, name.c_str());
            if (address != nullptr) break;
        }
        entry.bind(api_, address);
        if (address == nullptr && entry.required) all_required = false;
    }
    if (!all_required) {
        error = file_name + " is present but does not export the required driver API entry points";
        unload();
        return false;
    }

    CUresult result = api_.cuInit(0);
    if (result != CUDA_SUCCESS) {
        error = "cuInit failed: " + error_text(result);
        unload();
        return false;
    }

    int version = 0;
    if (api_.cuDriverGetVersion(&version) == CUDA_SUCCESS) driver_version_ = version;
    return true;
}

void CudaDriver::unload()
{
    if (module_ != nullptr) {
        platform::close_library(module_);
        module_ = nullptr;
    }
    driver_version_ = 0;
}

std::string CudaDriver::driver_version_text() const
{
    if (driver_version_ <= 0) return "unknown";
    return format_text("%d.%d", driver_version_ / 1000, (driver_version_ % 1000) / 10);
}

bool CudaDriver::enumerate_devices(std::vector<CudaDevice>& devices, std::string& error) const
{
    devices.clear();
    if (module_ == nullptr) {
        error = "CUDA driver API is not loaded";
        return false;
    }
    int count = 0;
    if (!check_result(api_.cuDeviceGetCount(&count), "cuDeviceGetCount", error)) return false;
    if (count <= 0) {
        error = "no CUDA-capable devices reported by the driver";
        return false;
    }
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        CUdevice device = 0;
        if (api_.cuDeviceGet(&device, ordinal) != CUDA_SUCCESS) continue;

        CudaDevice record;
        record.ordinal = ordinal;

        char name[256] = {};
        if (api_.cuDeviceGetName(name, sizeof name, device) == CUDA_SUCCESS) {
            record.name = driver_text(name, sizeof name);
        } else {
            record.name = "unknown NVIDIA GPU";
        }

        char bus_id[32] = {};
        if (api_.cuDeviceGetPCIBusId(bus_id, sizeof bus_id, device) == CUDA_SUCCESS) {
            record.pci_bus_id = checked_bus_id(text_up_to_nul(bus_id, sizeof bus_id));
        }

        std::size_t total = 0;
        if (api_.cuDeviceTotalMem(&total, device) == CUDA_SUCCESS) record.total_bytes = total;

        // Only Windows drivers know a LUID; elsewhere the call fails.
        char luid[8] = {};
        unsigned int node_mask = 0;
        // A node mask of 0 means the driver did not tie the device to an
        // adapter (TCC mode): its LUID then matches no DXGI adapter.
        if (api_.cuDeviceGetLuid != nullptr && api_.cuDeviceGetLuid(luid, &node_mask, device) == CUDA_SUCCESS &&
            node_mask != 0) {
            std::memcpy(&record.luid, luid, sizeof luid);
            record.has_luid = true;
            record.node_mask = node_mask;
        }

        CUuuid uuid = {};
        if (api_.cuDeviceGetUuid != nullptr && api_.cuDeviceGetUuid(&uuid, device) == CUDA_SUCCESS)
            record.uuid = format_gpu_uuid(reinterpret_cast<const unsigned char*>(uuid.bytes));

        devices.push_back(std::move(record));
    }
    return true;
}

CudaDriver::Failure& CudaDriver::failure_here() const
{
    return failures_of_this_thread[this];
}

bool CudaDriver::check_result(CUresult result, const char* call, std::string& error) const
{
    Failure& last_failure = failure_here();
    if (result == CUDA_SUCCESS) {
        last_failure = Failure();
        return true;
    }
    error = std::string(call) + " failed: " + error_name(result) + " (" + error_text(result) + ")";
    if (last_failure.code == CUDA_SUCCESS) last_failure = Failure{result, call, error};
    return false;
}

std::string CudaDriver::error_name(CUresult result) const
{
    const char* text = nullptr;
    // Pointers of an unloaded library are never followed.
    if (module_ != nullptr && api_.cuGetErrorName != nullptr && api_.cuGetErrorName(result, &text) == CUDA_SUCCESS &&
        text != nullptr) {
        return outside_text(text);
    }
    return "CUDA_ERROR_" + std::to_string(static_cast<std::int32_t>(result));
}

std::string CudaDriver::error_text(CUresult result) const
{
    const char* text = nullptr;
    if (module_ != nullptr && api_.cuGetErrorString != nullptr && api_.cuGetErrorString(result, &text) == CUDA_SUCCESS &&
        text != nullptr) {
        return outside_text(text);
    }
    return "unknown CUDA driver error " + std::to_string(static_cast<std::int32_t>(result));
}
