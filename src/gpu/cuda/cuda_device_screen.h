// The CUDA backend's device screen: the program's kernels run over the
// backend's allocation through a DeviceVerifier.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_screen.h"
#include "gpu/cuda/device_verifier.h"

class CudaDeviceScreen : public DeviceScreen {
public:
    // Makes no driver call; `driver` must stay loaded while this lives.
    explicit CudaDeviceScreen(const CudaDriver& driver);

    // The backend aims the screen at its allocation, and detaches it (which
    // frees the kernels and their memory) before it frees the allocation.
    // `device` is asked what launch sizes depend on.
    void attach(CUdeviceptr base, std::uint64_t bytes, CUdevice device);
    void detach();

    bool prepare(std::uint64_t chunk_bytes, std::string& error) override;
    bool clear(std::string& error) override;
    bool clear_checked(std::string& disagreement, std::string& error) override;
    bool screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern, std::string& error) override;
    bool collect(ScreenFindings& findings, std::string& error) override;
    bool fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error) override;

private:
    bool range_fits(std::uint64_t offset, std::uint64_t bytes, std::string& error) const;

    const CudaDriver& driver_;
    DeviceVerifier verifier_;
    CUdeviceptr base_ = 0;
    std::uint64_t bytes_ = 0;
};
