#include "gpu/cuda/cuda_device_screen.h"

CudaDeviceScreen::CudaDeviceScreen(const CudaDriver& driver) : driver_(driver), verifier_(driver) {}

void CudaDeviceScreen::attach(CUdeviceptr base, std::uint64_t bytes, CUdevice device)
{
    verifier_.use_card(DeviceVerifier::card_of(driver_, device));
    base_ = base;
    bytes_ = bytes;
}

void CudaDeviceScreen::detach()
{
    verifier_.unload();
    base_ = 0;
    bytes_ = 0;
}

bool CudaDeviceScreen::prepare(std::uint64_t chunk_bytes, std::string& error)
{
    if (base_ == 0 || bytes_ < 4 || chunk_bytes < 4 || chunk_bytes % 4 != 0) {
        error = "no allocation to verify on the GPU";
        return false;
    }
    return verifier_.load(error) && verifier_.prepare(base_, bytes_ / 4, chunk_bytes / 4, error);
}

bool CudaDeviceScreen::clear(std::string& error)
{
    return verifier_.clear(error);
}

bool CudaDeviceScreen::clear_checked(std::string& disagreement, std::string& error)
{
    return verifier_.clear_checked(disagreement, error);
}

bool CudaDeviceScreen::range_fits(std::uint64_t offset, std::uint64_t bytes, std::string& error) const
{
    if (offset % 4 == 0 && offset <= bytes_ && bytes <= bytes_ - offset) return true;
    error = "GPU verify range outside the allocation";
    return false;
}

bool CudaDeviceScreen::screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern,
                              std::string& error)
{
    return range_fits(offset, bytes, error) &&
           verifier_.verify(offset / 4, bytes / 4, pattern.kind == AddressAsData, pattern.value, error) &&
           verifier_.wait(error);
}

bool CudaDeviceScreen::collect(ScreenFindings& findings, std::string& error)
{
    return verifier_.collect(findings, error);
}

bool CudaDeviceScreen::fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error)
{
    return range_fits(offset, bytes, error) && verifier_.fill_word_indices(offset / 4, bytes / 4, error) &&
           verifier_.wait(error);
}
