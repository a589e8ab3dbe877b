// The physical devices of a Vulkan instance as plain records: what the GPU
// list and the backend need to know of each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/vulkan/vulkan_instance.h"

struct VulkanDeviceInfo {
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    std::string name;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool software = false;  // VK_PHYSICAL_DEVICE_TYPE_CPU: e.g. Mesa's lavapipe ("llvmpipe")
    std::uint32_t api_version = 0;
    std::uint32_t driver_version = 0;  // in the vendor's own encoding
    // As the driver names itself (VK_KHR_driver_properties), e.g. "llvmpipe"
    // and "Mesa 22.3.6 (LLVM 15.0.6)"; empty when it does not.
    std::string driver_name;
    std::string driver_info;
    // Vulkan 1.1 on the device, which everything below and the backend need.
    bool usable = false;
    std::array<std::uint8_t, VK_UUID_SIZE> uuid{};
    bool has_luid = false;  // Windows only
    std::array<std::uint8_t, VK_LUID_SIZE> luid{};
    std::string pci_bus_id;  // "0000:41:00.0"; empty without VK_EXT_pci_bus_info
    // The largest DEVICE_LOCAL heap.
    std::uint32_t heap_index = 0;
    std::uint64_t heap_bytes = 0;
    bool has_budget = false;  // VK_EXT_memory_budget
    std::uint64_t heap_budget = 0;
    std::uint64_t heap_usage = 0;
    // Why its memory is the host's (shared_memory_reason); empty for a card.
    std::string host_memory;
    std::uint64_t max_allocation_bytes = 0;  // maxMemoryAllocationSize
    std::uint64_t max_buffer_bytes = 0;      // maxBufferSize; 0: not told
    bool subgroup_ballot = false;            // in compute shaders
    std::uint32_t subgroup_size = 0;
};

// Every physical device of the instance, in the loader's order. False only
// when the devices cannot be listed at all.
bool list_vulkan_devices(const VulkanInstance& instance, std::vector<VulkanDeviceInfo>& devices, std::string& error);

// Why a device's memory is the host's own: a software device, an integrated
// GPU, or one with no memory but device-local heaps (unified memory); empty
// for a card with memory of its own beside the host's.
std::string shared_memory_reason(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory);

// Budget and usage of one heap now (VK_EXT_memory_budget); false without
// the extension.
bool query_heap_budget(const VulkanInstance& instance, const VulkanDeviceInfo& device, std::uint64_t& budget,
                       std::uint64_t& usage);

// The PCI address as drivers write it: "dddd:bb:dd.f" in lower-case hex.
std::string format_pci_bus_id(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function);

// The driver as people name it: "llvmpipe, Mesa 22.3.6 (LLVM 15.0.6)", or
// its version number when it gives no name.
std::string vulkan_driver_text(const VulkanDeviceInfo& device);

// "1.3.238" from a packed Vulkan version.
std::string format_vulkan_version(std::uint32_t version);

// Whether the physical device offers a device extension.
bool device_extension_present(const VulkanInstance& instance, VkPhysicalDevice device, const char* name);
