// Buffers bound to memory of their own, and the choice of memory type.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/vulkan/vulkan_device.h"

// What a buffer's memory must, should and should not be.
struct MemoryWish {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;  // each flag counts
    VkMemoryPropertyFlags avoided = 0;    // counts more than any preferred flag
    std::uint32_t heap = UINT32_MAX;      // only this heap; UINT32_MAX: any
};

// Device memory under test: DEVICE_LOCAL, not host-visible where the device
// has such memory. Staging memory for reads: host-visible, host-cached
// where it can be (reading uncached memory is slow). For writes: coherent.
MemoryWish device_memory_wish(std::uint32_t heap);
MemoryWish read_staging_wish();
MemoryWish write_staging_wish();

// The memory type that best meets `wish` among `allowed_types` (a bit per
// type); -1 when none has the required flags.
int choose_memory_type(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t allowed_types,
                       const MemoryWish& wish);

struct VulkanBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t bytes = 0;
    void* mapped = nullptr;  // host-visible memory stays mapped
    bool coherent = true;
};

// A buffer of `bytes` with its own memory; host-visible memory is mapped.
// On failure nothing is left behind.
bool create_buffer(VulkanDevice& device, std::uint64_t bytes, VkBufferUsageFlags usage, const MemoryWish& wish,
                   VulkanBuffer& buffer, std::string& error);
void destroy_buffer(VulkanDevice& device, VulkanBuffer& buffer);

// Makes the device's writes visible to the host (non-coherent memory).
bool invalidate_buffer(VulkanDevice& device, const VulkanBuffer& buffer, std::string& error);
// Makes the host's writes visible to the device (non-coherent memory).
bool flush_buffer(VulkanDevice& device, const VulkanBuffer& buffer, std::string& error);
