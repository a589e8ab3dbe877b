// The test allocation in the memory of one Vulkan device. The buffer is
// made of pieces no larger than the driver allows in one allocation and
// shown to the engine as one range of byte offsets. Work goes to one
// compute queue, in submissions bounded in size so that none comes near a
// display watchdog. Each is waited for before the next (but for the
// overlapped reads and the timed fills, which are queued ahead): the time
// of a fill is then the device's, and a failure is told by its own call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/memory_backend.h"
#include "gpu/vulkan/vulkan_buffers.h"
#include "gpu/vulkan/vulkan_device.h"
#include "gpu/vulkan/vulkan_device_screen.h"

class VulkanMemoryBackend : public MemoryBackend {
public:
    // Bytes of device work in one submission.
    static constexpr std::uint64_t submission_bytes = 256ull << 20;
    // Each of the two staging buffers of plain reads and writes.
    static constexpr std::uint64_t staging_bytes = 16ull << 20;

    // Makes no Vulkan call; `instance` must outlive the backend. The device
    // is opened at the first allocation.
    VulkanMemoryBackend(const VulkanInstance& instance, const VulkanDeviceInfo& device);
    ~VulkanMemoryBackend() override;
    VulkanMemoryBackend(const VulkanMemoryBackend&) = delete;
    VulkanMemoryBackend& operator=(const VulkanMemoryBackend&) = delete;

    std::string name() const override;
    // Refuses (false) a size beyond the heap's budget, or one the driver
    // refuses: the caller steps down.
    bool allocate(std::uint64_t bytes, std::string& error) override;
    std::uint64_t size() const override;
    // After a refusal by the heap's budget.
    std::uint64_t largest_fit() const override;
    void release() override;
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override;
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    // Copies the upper half onto the lower half, on the device.
    bool replicate(std::string& error) override;
    // By timestamp queries where the queue has them, else by waiting.
    bool can_time_fills() const override;
    bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                     std::uint32_t value, FillTimes& times, std::string& error) override;
    bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                    std::string& error) override;
    // A software device, an integrated GPU, unified memory.
    std::string host_memory_reason() const override { return info_.host_memory; }
    // The program's compute shaders over the allocation; null without one.
    DeviceScreen* device_screen() override;
    // A lost device (VK_ERROR_DEVICE_LOST from any call).
    bool hardware_signal(HardwareSignal& signal) override;
    // Host-cached staging buffers, each with its own command buffer and
    // fence; the copy into one runs while the host compares the other.
    std::uint64_t host_staging_bytes() const override;
    bool open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                           std::string& note) override;
    void close_read_buffers() override;
    bool start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    bool wait_read(const void* out, std::string& error) override;
    bool wait_reads(std::string& error) override;

    // Caps the pieces below the driver's own limit (tests reach the piece
    // boundaries this way); 0 goes back to the driver's limit.
    void set_piece_limit(std::uint64_t bytes) { piece_limit_ = bytes; }
    std::size_t piece_count() const { return pieces_.size(); }
    const VulkanDevice& device() const { return device_; }

private:
    struct ReadSlot {
        VulkanBuffer staging;
        VulkanCommands commands;
    };

    bool open_device(std::string& error);
    bool on_tested_heap(const MemoryWish& wish) const;
    std::uint64_t reserved_bytes(std::uint64_t bytes) const;
    bool fits_budget(std::uint64_t bytes, std::string& error);
    bool take_pieces(std::uint64_t bytes, std::string& error);
    void free_allocation();
    // Range check shared by fill, write and read; `bytes` may wrap.
    bool range_fits(std::uint64_t offset, std::uint64_t bytes) const;
    bool check_access(std::uint64_t offset, std::uint64_t bytes, const char* what, std::string& error) const;
    // Copies between the allocation and a staging buffer.
    void record_to_staging(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes,
                           const VulkanBuffer& staging) const;
    void record_from_staging(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes,
                             const VulkanBuffer& staging) const;
    void record_fill(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes, std::uint32_t value) const;
    // Fills [offset, offset + bytes) in submissions of bounded size.
    bool run_fills(std::uint64_t offset, std::uint64_t bytes, std::uint32_t value, std::string& error);
    bool fills_timed_by_waiting(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                std::uint32_t value, FillTimes& times, std::string& error);
    bool fills_timed_by_queries(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                std::uint32_t value, FillTimes& times, std::string& error);
    ReadSlot* slot_of(const void* out);

    const VulkanInstance& instance_;
    VulkanDeviceInfo info_;
    VulkanDevice device_;
    std::uint64_t piece_limit_ = 0;
    std::vector<VulkanBuffer> pieces_;
    std::vector<std::uint64_t> piece_sizes_;
    std::uint64_t allocated_bytes_ = 0;
    std::uint64_t largest_fit_ = 0;
    VulkanBuffer read_staging_;
    VulkanBuffer write_staging_;
    std::vector<ReadSlot> read_slots_;
    VulkanDeviceScreen screen_;
};
