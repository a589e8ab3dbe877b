#include "gpu/cuda/context_checks.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Small enough to cost nothing beside a pass, large enough to cross pages.
const std::uint64_t confirmation_bytes = 256 * 1024;

}  // namespace

std::string context_refusal_cause(const CudaDriver& driver, CUdevice device, CUresult refused)
{
    const CudaApi& api = driver.api();
    int mode = CU_COMPUTEMODE_DEFAULT;
    if (api.cuDeviceGetAttribute == nullptr ||
        api.cuDeviceGetAttribute(&mode, CU_DEVICE_ATTRIBUTE_COMPUTE_MODE, device) != CUDA_SUCCESS)
        mode = CU_COMPUTEMODE_DEFAULT;
    switch (mode) {
    case CU_COMPUTEMODE_EXCLUSIVE_PROCESS:
        return "the GPU is in exclusive-process compute mode and another process holds it - close that process, "
               "or set the default compute mode (nvidia-smi -c 0)";
    case CU_COMPUTEMODE_EXCLUSIVE:
        return "the GPU is in exclusive-thread compute mode and another program holds it - close that program, "
               "or set the default compute mode (nvidia-smi -c 0)";
    case CU_COMPUTEMODE_PROHIBITED:
        return "the GPU is in compute-prohibited mode, which lets no program use it - set the default compute "
               "mode (nvidia-smi -c 0)";
    default:
        break;
    }
    if (refused == CUDA_ERROR_DEVICE_UNAVAILABLE)
        return driver.error_name(refused) + " (" + driver.error_text(refused) +
               "): another process may hold the GPU";
    return std::string();
}

bool reset_primary_context(const CudaDriver& driver, CUdevice device, std::string& error)
{
    const CudaApi& api = driver.api();
    if (api.cuDevicePrimaryCtxReset != nullptr)
        return driver.check_result(api.cuDevicePrimaryCtxReset(device), "cuDevicePrimaryCtxReset", error);
    if (api.cuDevicePrimaryCtxGetState == nullptr) {
        error = "the driver can neither reset the primary context nor tell its state";
        return false;
    }
    unsigned int flags = 0;
    int active = 0;
    if (!driver.check_result(api.cuDevicePrimaryCtxGetState(device, &flags, &active), "cuDevicePrimaryCtxGetState",
                             error))
        return false;
    if (active != 0) {
        error = "the primary context is still active after its release, with the fault's state";
        return false;
    }
    return true;
}

bool confirm_context_works(const CudaDriver& driver, CUdeviceptr base, std::uint64_t bytes, std::string& error)
{
    const CudaApi& api = driver.api();
    const std::size_t words = static_cast<std::size_t>(std::min(bytes, confirmation_bytes) / 4);
    std::vector<std::uint32_t> read_back;
    try {
        read_back.assign(words, 0);
    } catch (const std::bad_alloc&) {
        error = "not enough host memory to check the fresh context";
        return false;
    }
    // Faulty memory may leave words wrong after either fill, which is for the
    // host path to find and report; a context that works makes some words
    // follow both fills, one that does not leaves the memory as it was.
    std::vector<bool> followed(words, true);
    std::size_t first_wrong = 0;
    for (const std::uint32_t value : {0x5a5aa5a5u, 0xa5a55a5au}) {
        if (!driver.check_result(api.cuMemsetD32(base, value, words), "cuMemsetD32", error) ||
            !driver.check_result(api.cuCtxSynchronize(), "cuCtxSynchronize", error) ||
            !driver.check_result(api.cuMemcpyDtoH(read_back.data(), base, words * 4), "cuMemcpyDtoH", error))
            return false;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < words; ++i) {
            const bool right = read_back[i] == value;
            followed[i] = followed[i] && right;
            wrong += right ? 0 : 1;
        }
        if (value == 0x5a5aa5a5u)
            first_wrong = wrong;
    }
    if (words > 0 && std::find(followed.begin(), followed.end(), true) == followed.end()) {
        error = "the fresh context read back " + std::to_string(first_wrong) + " of " + std::to_string(words) +
                " words wrong after a fill";
        return false;
    }
    return true;
}
