#include "gpu/vulkan/vulkan_buffers.h"

MemoryWish device_memory_wish(std::uint32_t heap)
{
    MemoryWish wish;
    wish.required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    wish.avoided = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    wish.heap = heap;
    return wish;
}

MemoryWish read_staging_wish()
{
    MemoryWish wish;
    wish.required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    wish.preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    wish.avoided = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    return wish;
}

MemoryWish write_staging_wish()
{
    MemoryWish wish;
    wish.required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    wish.avoided = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    return wish;
}

int choose_memory_type(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t allowed_types,
                       const MemoryWish& wish)
{
    int best = -1;
    int best_score = 0;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i) {
        const VkMemoryType& type = memory.memoryTypes[i];
        if ((allowed_types & (1u << i)) == 0 || (type.propertyFlags & wish.required) != wish.required) continue;
        if (wish.heap != UINT32_MAX && type.heapIndex != wish.heap) continue;
        int score = 64;
        for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
            if ((wish.preferred & bit) != 0 && (type.propertyFlags & bit) != 0) score += 1;
            if ((wish.avoided & bit) != 0 && (type.propertyFlags & bit) != 0) score -= 32;
        }
        if (best < 0 || score > best_score) {
            best = static_cast<int>(i);
            best_score = score;
        }
    }
    return best;
}

bool create_buffer(VulkanDevice& device, std::uint64_t bytes, VkBufferUsageFlags usage, const MemoryWish& wish,
                   VulkanBuffer& buffer, std::string& error)
{
    const VulkanDeviceApi& api = device.api();
    buffer = VulkanBuffer();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!device.check(api.vkCreateBuffer(device.handle(), &info, nullptr, &buffer.buffer), "vkCreateBuffer", error)) {
        buffer.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs{};
    api.vkGetBufferMemoryRequirements(device.handle(), buffer.buffer, &needs);
    const int type = choose_memory_type(device.memory(), needs.memoryTypeBits, wish);
    if (type < 0) {
        error = "the Vulkan device has no memory type for this buffer";
        destroy_buffer(device, buffer);
        return false;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
    const VkMemoryPropertyFlags flags = device.memory().memoryTypes[type].propertyFlags;
    if (!device.check(api.vkAllocateMemory(device.handle(), &allocate, nullptr, &buffer.memory), "vkAllocateMemory",
                      error)) {
        buffer.memory = VK_NULL_HANDLE;
        destroy_buffer(device, buffer);
        return false;
    }
    buffer.bytes = bytes;
    buffer.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    bool ready = device.check(api.vkBindBufferMemory(device.handle(), buffer.buffer, buffer.memory, 0),
                              "vkBindBufferMemory", error);
    // Only the staging buffers are read and written by the host.
    if (ready && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
        (wish.required & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0)
        ready = device.check(api.vkMapMemory(device.handle(), buffer.memory, 0, VK_WHOLE_SIZE, 0, &buffer.mapped),
                             "vkMapMemory", error);
    if (!ready) destroy_buffer(device, buffer);
    return ready;
}

void destroy_buffer(VulkanDevice& device, VulkanBuffer& buffer)
{
    if (device.created()) {
        const VulkanDeviceApi& api = device.api();
        const VkDevice handle = device.handle();
        device.free_when_idle([&api, handle, buffer] {
            if (buffer.mapped != nullptr) api.vkUnmapMemory(handle, buffer.memory);
            if (buffer.buffer != VK_NULL_HANDLE) api.vkDestroyBuffer(handle, buffer.buffer, nullptr);
            if (buffer.memory != VK_NULL_HANDLE) api.vkFreeMemory(handle, buffer.memory, nullptr);
        });
    }
    buffer = VulkanBuffer();
}

namespace {

VkMappedMemoryRange whole_range(const VulkanBuffer& buffer)
{
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = buffer.memory;
    range.size = VK_WHOLE_SIZE;
    return range;
}

}  // namespace

bool invalidate_buffer(VulkanDevice& device, const VulkanBuffer& buffer, std::string& error)
{
    if (buffer.coherent) return true;
    const VkMappedMemoryRange range = whole_range(buffer);
    return device.check(device.api().vkInvalidateMappedMemoryRanges(device.handle(), 1, &range),
                        "vkInvalidateMappedMemoryRanges", error);
}

bool flush_buffer(VulkanDevice& device, const VulkanBuffer& buffer, std::string& error)
{
    if (buffer.coherent) return true;
    const VkMappedMemoryRange range = whole_range(buffer);
    return device.check(device.api().vkFlushMappedMemoryRanges(device.handle(), 1, &range), "vkFlushMappedMemoryRanges",
                        error);
}
