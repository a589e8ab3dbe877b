// The verify kernel's counters and chunk flags live in device memory, which
// may be as faulty as the memory under test: a flag bit stuck at 0 would
// hide a chunk's wrong words. Before each pass they are written with two
// known states and read back, and left cleared.
#include <vector>

#include "console/format.h"
#include "gpu/cuda/device_verifier.h"

bool DeviceVerifier::clear_checked(std::string& disagreement, std::string& error)
{
    if (scratch_ == 0) {
        error = "device kernels are not ready";
        return false;
    }
    const std::size_t words = static_cast<std::size_t>(scratch_bytes_ / 4);
    std::vector<std::uint32_t> back(words);
    const CudaApi& api = driver_.api();
    for (const std::uint32_t known : {0xFFFFFFFFu, 0u}) {
        if (!driver_.check_result(api.cuMemsetD32(scratch_, known, words), "cuMemsetD32", error) ||
            !driver_.check_result(api.cuMemcpyDtoH(back.data(), scratch_, words * 4), "cuMemcpyDtoH", error))
            return false;
        for (std::size_t j = 0; j < words; ++j) {
            if (back[j] != known && disagreement.empty())
                disagreement = format_text("word %llu of %llu read %s after %s was written",
                                           static_cast<unsigned long long>(j), static_cast<unsigned long long>(words),
                                           format_hex32(back[j]).c_str(), format_hex32(known).c_str());
        }
    }
    return true;
}
