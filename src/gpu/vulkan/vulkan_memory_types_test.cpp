// Which memory each buffer gets, on the memory layouts of real kinds of
// device; lavapipe has only one kind of memory, so these are written out.
#include <gtest/gtest.h>

#include "gpu/vulkan/vulkan_buffers.h"

namespace {

constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Types as (flags, heap); heap 0 is the device's own memory.
VkPhysicalDeviceMemoryProperties memory_of(std::initializer_list<std::pair<VkMemoryPropertyFlags, std::uint32_t>> types)
{
    VkPhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = 2;
    for (const auto& type : types) {
        memory.memoryTypes[memory.memoryTypeCount].propertyFlags = type.first;
        memory.memoryTypes[memory.memoryTypeCount].heapIndex = type.second;
        ++memory.memoryTypeCount;
    }
    return memory;
}

TEST(VulkanMemoryTypes, EachBufferGetsTheMemoryItsJobWants)
{
    // A discrete card: VRAM, the BAR window onto it, and two kinds of
    // system memory.
    const VkPhysicalDeviceMemoryProperties discrete =
        memory_of({{visible | coherent, 1}, {local | visible | coherent, 0}, {local, 0}, {visible | coherent | cached, 1}});
    // A card whose memory is all host-visible (an integrated GPU, lavapipe).
    const VkPhysicalDeviceMemoryProperties unified =
        memory_of({{local | visible | coherent, 0}, {local | visible | coherent | cached, 0}});

    struct Case {
        const char* what;
        const VkPhysicalDeviceMemoryProperties& memory;
        std::uint32_t allowed;
        MemoryWish wish;
        int type;
    };
    const Case cases[] = {
        {"VRAM that the host cannot see", discrete, ~0u, device_memory_wish(0), 2},
        {"the BAR window when plain VRAM is not allowed", discrete, ~(1u << 2), device_memory_wish(0), 1},
        {"no device memory on another heap", discrete, ~0u, device_memory_wish(1), -1},
        {"cached system memory to read into", discrete, ~0u, read_staging_wish(), 3},
        {"coherent system memory to write from", discrete, ~0u, write_staging_wish(), 0},
        {"unified memory under test", unified, ~0u, device_memory_wish(0), 0},
        {"unified memory read back through the cache", unified, ~0u, read_staging_wish(), 1},
        {"nothing allowed", discrete, 0u, device_memory_wish(0), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_memory_type(c.memory, c.allowed, c.wish), c.type) << c.what;
}

}  // namespace
