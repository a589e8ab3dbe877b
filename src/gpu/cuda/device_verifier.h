// Fills and verifies device memory with the program's own kernels
// (memory_kernels.ptx), compiled by the driver when they are loaded. It
// screens: it counts wrong words and wrong bits and notes which chunks held
// them; the host path reads those chunks to say exactly what was wrong.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_screen.h"
#include "gpu/cuda/cuda_driver.h"
#include "gpu/launch_sizing.h"

class DeviceVerifier {
public:
    // Makes no driver call; `driver` must stay loaded while this lives.
    explicit DeviceVerifier(const CudaDriver& driver);
    ~DeviceVerifier();
    DeviceVerifier(const DeviceVerifier&) = delete;
    DeviceVerifier& operator=(const DeviceVerifier&) = delete;

    // What the driver says of the device that launch sizes depend on; a
    // driver without cuDeviceGetAttribute, or a refusal, leaves it unknown.
    static LaunchCard card_of(const CudaDriver& driver, CUdevice device);
    // Sizes launches for this card from now on.
    void use_card(LaunchCard card) { sizer_ = LaunchSizer(card); }

    // Loads the kernels into the current context. Fails when the driver
    // lacks the module entry points or cannot compile them (the error then
    // carries the driver's JIT log).
    bool load(std::string& error);
    // Frees what load and prepare took; call before the context goes.
    void unload();
    bool loaded() const { return module_ != nullptr; }

    // Aims the kernels at an allocation of `words` words, whose chunks of
    // `chunk_words` words get a flag each, and clears the counters.
    bool prepare(CUdeviceptr base, std::uint64_t words, std::uint64_t chunk_words, std::string& error);
    bool clear(std::string& error);
    // Clears after writing the counters and flags with all ones, then zeros,
    // and reading each back (screen_memory_check.cpp); `disagreement` says
    // where they did not hold what was written.
    bool clear_checked(std::string& disagreement, std::string& error);
    // Verifies words [first, first + count) against a constant
    // (`address_pattern` false) or the word index; counts add up until clear.
    // Each launch is waited for and timed, to size the next.
    bool verify(std::uint64_t first, std::uint64_t count, bool address_pattern, std::uint32_t value,
                std::string& error);
    // Waits for the queued kernels.
    bool wait(std::string& error);
    // Waits for the queued kernels and reads the counters and flags.
    bool collect(ScreenFindings& findings, std::string& error);
    // Writes words [first, first + count) with their own index, in launches
    // sized as verify's.
    bool fill_word_indices(std::uint64_t first, std::uint64_t count, std::string& error);

private:
    // Launches over words [first, first + count) in sized slices; `parameters`
    // points at `slice_first` and `slice` where the kernel takes them.
    bool launch_sized(CUfunction function, void** parameters, std::uint64_t first, std::uint64_t count,
                      std::uint64_t& slice_first, std::uint64_t& slice, std::string& error);
    void free_scratch();

    const CudaDriver& driver_;
    CUmodule module_ = nullptr;
    CUfunction verify_ = nullptr;
    CUfunction fill_ = nullptr;
    CUdeviceptr base_ = 0;
    std::uint64_t words_ = 0;
    std::uint64_t chunk_words_ = 0;
    std::uint64_t chunk_count_ = 0;
    CUdeviceptr scratch_ = 0;  // counters, then one flag per chunk
    std::uint64_t scratch_bytes_ = 0;
    LaunchSizer sizer_;
};
