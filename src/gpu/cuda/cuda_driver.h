// The CUDA driver API, loaded at run time, and the one rule by which CUDA
// failures become text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/cuda/cuda_api.h"
#include "gpu/entry_point_exports.h"
#include "platform/dynamic_library.h"

struct CudaDevice {
    std::int32_t ordinal = 0;
    std::string name;
    std::string pci_bus_id;       // driver form, e.g. 0000:01:00.0
    std::uint64_t total_bytes = 0;
    // The adapter's LUID as the driver gives it (Windows only), read as a
    // little-endian number: low part in the low 32 bits, as DXGI's.
    std::uint64_t luid = 0;
    bool has_luid = false;
    // "GPU-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as NVML writes it; empty
    // when the driver does not tell.
    std::string uuid{};
    std::uint32_t node_mask = 0;  // the device's node within that adapter; non-zero with a LUID
};

class CudaDriver {
public:
    CudaDriver() = default;
    ~CudaDriver();
    CudaDriver(const CudaDriver&) = delete;
    CudaDriver& operator=(const CudaDriver&) = delete;

    // Loads the library, resolves the entry points and runs cuInit.
    // Does nothing and succeeds when already loaded.
    bool load(std::string& error);
    void unload();
    bool loaded() const { return module_ != nullptr; }

    // As the driver encodes it (12040 is 12.4); 0 when not reported.
    std::int32_t driver_version() const { return driver_version_; }
    std::string driver_version_text() const;

    // Replaces `devices` with the driver's devices in its order.
    bool enumerate_devices(std::vector<CudaDevice>& devices, std::string& error) const;

    // True for success; otherwise "<call> failed: <name> (<description>)".
    bool check_result(CUresult result, const char* call, std::string& error) const;
    std::string error_name(CUresult result) const;
    std::string error_text(CUresult result) const;

    // The first failure that check_result saw since its last success (empty
    // after a success): the call that failed, not the clean-up calls that
    // failed after it. Kept for each calling thread, as the driver keeps its
    // errors with each thread's current context: cards tested at once on
    // threads of their own never see each other's failures.
    struct Failure {
        CUresult code = CUDA_SUCCESS;
        std::string call;
        std::string text;  // the check_result line
    };
    const Failure& last_failure() const { return failure_here(); }
    void forget_failure() const { failure_here() = Failure(); }

    // The resolved entry points; valid while loaded().
    const CudaApi& api() const { return api_; }

    // Test seam: load the library from this full path instead of the
    // system's library location. The program never calls it.
    void use_library_at(const std::string& path) { library_path_ = path; }

private:
    CudaApi api_;
    platform::LibraryHandle module_ = nullptr;
    std::int32_t driver_version_ = 0;
    std::string library_path_;
    // The calling thread's, kept by check_result.
    Failure& failure_here() const;
};

// Every entry point the loader looks up, with the exports it tries for it.
std::vector<EntryPointExports> cuda_entry_point_exports();
