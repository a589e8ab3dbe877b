// The test allocation in the VRAM of one NVIDIA GPU, through the loaded
// CudaDriver. The driver only queues fills and device-side copies, so fill
// and replicate wait for the device: their time is then the device's, and a
// failure of the work is told as theirs, not by the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/memory_backend.h"
#include "gpu/cuda/cuda_device_screen.h"
#include "gpu/cuda/cuda_driver.h"

class CudaMemoryBackend : public MemoryBackend {
public:
    // Makes no driver call. `driver` must stay loaded while the backend lives.
    CudaMemoryBackend(const CudaDriver& driver, std::int32_t device_ordinal);
    ~CudaMemoryBackend() override;
    CudaMemoryBackend(const CudaMemoryBackend&) = delete;
    CudaMemoryBackend& operator=(const CudaMemoryBackend&) = delete;

    std::string name() const override;
    bool allocate(std::uint64_t bytes, std::string& error) override;
    std::uint64_t size() const override;
    void release() override;
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override;
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    // Copies the upper half onto the lower half, on the device.
    bool replicate(std::string& error) override;
    // Fills timed by the driver's events where it has them, else by waiting
    // for each range's fills; reads timed by the host (cuda_fill_timing.cpp).
    bool can_time_fills() const override;
    // An integrated GPU (CU_DEVICE_ATTRIBUTE_INTEGRATED).
    std::string host_memory_reason() const override;
    bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                     std::uint32_t value, FillTimes& times, std::string& error) override;
    bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                    std::string& error) override;
    // The program's kernels over the allocation; null without one.
    DeviceScreen* device_screen() override;
    // A kernel that faults on the device leaves its error on the context,
    // and every later call there fails: such a context (the primary one's
    // last reference released resets it) is replaced by a fresh one with a
    // new allocation. A context that still works is kept as it is.
    bool recover_device(bool& memory_lost, std::string& error) override;
    // An uncorrectable ECC error, or any failure after which the lost check
    // says the GPU no longer answers.
    bool hardware_signal(HardwareSignal& signal) override;
    // Asks whether the GPU has stopped responding (NVML's "GPU is lost");
    // without one, no failure is taken for a lost GPU.
    void set_lost_check(std::function<bool()> check) { lost_check_ = std::move(check); }
    // Page-locked buffers, each with a stream of its own, when the driver
    // has the optional entry points; reads into them run while the host
    // compares.
    std::uint64_t host_staging_bytes() const override { return read_buffer_bytes_; }
    bool open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                           std::string& note) override;
    void close_read_buffers() override;
    bool start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    bool wait_read(const void* out, std::string& error) override;
    bool wait_reads(std::string& error) override;

    // Holds a current context on the device: the primary one, or a created
    // one when the primary cannot be retained.
    bool acquire_context(std::string& error);
    // Free and total memory of the current context's device; call
    // acquire_context first.
    bool query_memory(std::uint64_t& free_bytes, std::uint64_t& total_bytes, std::string& error);

    // Device address of the allocation, 0 without one.
    CUdeviceptr device_address() const { return base_; }

private:
    bool check_read(std::uint64_t offset, std::uint64_t bytes, std::string& error) const;
    // Checks the range and queues the fill; fill waits for it.
    bool queue_fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error);
    bool fills_timed_by_waiting(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                std::uint32_t value, FillTimes& times, std::string& error);
    // Range check shared by fill, write and read; `bytes` may wrap.
    bool range_fits(std::uint64_t offset, std::uint64_t bytes) const;
    void free_allocation();
    // Waits for the queued device work; on failure the error names `work`.
    bool wait_for_device(const char* work, std::string& error);

    const CudaDriver& driver_;
    std::int32_t device_ordinal_;
    CUdevice device_ = 0;
    CUcontext context_ = nullptr;
    bool owns_context_ = false;
    CUdeviceptr base_ = 0;
    std::uint64_t allocated_bytes_ = 0;
    CudaDeviceScreen screen_;
    CUstream stream_of(const void* out) const;
    std::vector<CUstream> read_streams_;  // one per read buffer
    std::vector<void*> read_buffers_;
    std::uint64_t read_buffer_bytes_ = 0;  // page-locked, all of read_buffers_
    std::function<bool()> lost_check_;
};
