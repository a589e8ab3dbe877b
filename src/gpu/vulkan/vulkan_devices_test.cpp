#include <gtest/gtest.h>

#include <vector>

#include "gpu/vulkan/vulkan_test_fixture.h"

namespace {

using VulkanDevices = VulkanDriverTest;

// lavapipe is the device of a machine without a GPU; on a GPU machine the
// same checks hold for whatever software device the driver stack offers.
TEST_F(VulkanDevices, SoftwareDeviceListedWithItsHeapAndLimits)
{
    const VulkanDeviceInfo& device = *chosen_;
    EXPECT_FALSE(device.name.empty());
    if (device.software) {
        EXPECT_EQ(device.type, VK_PHYSICAL_DEVICE_TYPE_CPU);
        EXPECT_NE(device.name.find("llvmpipe"), std::string::npos) << device.name;
        EXPECT_NE(device.driver_info.find("Mesa"), std::string::npos) << device.driver_info;
    }
    EXPECT_GT(device.heap_bytes, 64ull << 20);
    EXPECT_GT(device.max_allocation_bytes, 0u);
    EXPECT_GE(device.api_version, VK_API_VERSION_1_1);
    EXPECT_NE(device.uuid, (std::array<std::uint8_t, VK_UUID_SIZE>{})) << "every 1.1 device has a UUID";
    if (device.has_budget) {
        EXPECT_GT(device.heap_budget, 0u);
        EXPECT_LE(device.heap_usage, device.heap_budget);
    }
}

TEST(VulkanPciBusId, WrittenAsDriversWriteIt)
{
    EXPECT_EQ(format_pci_bus_id(0, 0x41, 0, 0), "0000:41:00.0");
    EXPECT_EQ(format_pci_bus_id(0x1d, 0xb3, 0x1f, 7), "001d:b3:1f.7");
}

// Only a card with system memory beside its own has VRAM to spill from.
TEST(VulkanSharedMemory, TheHostsMemoryIsToldByTypeOrByHeaps)
{
    const VkMemoryHeapFlags local = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    struct Case {
        const char* what;
        VkPhysicalDeviceType type;
        std::vector<VkMemoryHeapFlags> heaps;
        bool shared;
    };
    const Case cases[] = {
        {"discrete card", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {local, 0}, false},
        {"discrete card, BAR heap", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {0, local, local}, false},
        {"software device", VK_PHYSICAL_DEVICE_TYPE_CPU, {local}, true},
        {"integrated GPU with a carve-out", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, {local, 0}, true},
        {"unified memory of another type", VK_PHYSICAL_DEVICE_TYPE_OTHER, {local}, true},
        {"virtual GPU with system memory", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, {local, 0}, false},
    };
    for (const Case& c : cases) {
        VkPhysicalDeviceMemoryProperties memory{};
        for (VkMemoryHeapFlags flags : c.heaps) memory.memoryHeaps[memory.memoryHeapCount++].flags = flags;
        EXPECT_EQ(!shared_memory_reason(c.type, memory).empty(), c.shared) << c.what;
    }
    VkPhysicalDeviceMemoryProperties unified{};
    unified.memoryHeapCount = 1;
    unified.memoryHeaps[0].flags = local;
    EXPECT_EQ(shared_memory_reason(VK_PHYSICAL_DEVICE_TYPE_CPU, unified), "a software device's memory is the host's");
}

}  // namespace
