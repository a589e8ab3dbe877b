#include "gpu/vulkan/vulkan_devices.h"

#include <cstdio>
#include <cstring>

#include "console/outside_text.h"
#include "gpu/vulkan/vulkan_results.h"

namespace {

// The largest DEVICE_LOCAL heap, or heap 0 when none is marked so.
void pick_heap(const VkPhysicalDeviceMemoryProperties& memory, VulkanDeviceInfo& info)
{
    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        const VkMemoryHeap& heap = memory.memoryHeaps[i];
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 && heap.size > info.heap_bytes) {
            info.heap_index = i;
            info.heap_bytes = heap.size;
        }
    }
    if (info.heap_bytes == 0 && memory.memoryHeapCount > 0) info.heap_bytes = memory.memoryHeaps[0].size;
}

void read_properties(const VulkanInstance& instance, VulkanDeviceInfo& info)
{
    const bool pci = device_extension_present(instance, info.handle, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
    const bool driver = device_extension_present(instance, info.handle, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);
    VkPhysicalDeviceDriverPropertiesKHR names{};
    names.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES_KHR;
    VkPhysicalDevicePCIBusInfoPropertiesEXT bus{};
    bus.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
    bus.pNext = driver ? &names : nullptr;
    VkPhysicalDeviceSubgroupProperties subgroup{};
    subgroup.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    subgroup.pNext = pci ? static_cast<void*>(&bus) : driver ? static_cast<void*>(&names) : nullptr;
    // maxBufferSize: Vulkan 1.3, or VK_KHR_maintenance4 before it.
    const bool buffer_limit = info.api_version >= VK_API_VERSION_1_3 ||
                              device_extension_present(instance, info.handle, VK_KHR_MAINTENANCE_4_EXTENSION_NAME);
    VkPhysicalDeviceMaintenance4Properties buffers{};
    buffers.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES;
    buffers.pNext = &subgroup;
    VkPhysicalDeviceMaintenance3Properties maintenance{};
    maintenance.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    maintenance.pNext = buffer_limit ? static_cast<void*>(&buffers) : static_cast<void*>(&subgroup);
    VkPhysicalDeviceIDProperties ids{};
    ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    ids.pNext = &maintenance;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &ids;
    instance.api().vkGetPhysicalDeviceProperties2(info.handle, &properties);

    std::memcpy(info.uuid.data(), ids.deviceUUID, VK_UUID_SIZE);
    info.has_luid = ids.deviceLUIDValid == VK_TRUE;
    if (info.has_luid) std::memcpy(info.luid.data(), ids.deviceLUID, VK_LUID_SIZE);
    info.max_allocation_bytes = maintenance.maxMemoryAllocationSize;
    if (buffer_limit) info.max_buffer_bytes = buffers.maxBufferSize;
    info.subgroup_size = subgroup.subgroupSize;
    info.subgroup_ballot = (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
                           (subgroup.supportedOperations & VK_SUBGROUP_FEATURE_BALLOT_BIT) != 0;
    if (pci) info.pci_bus_id = format_pci_bus_id(bus.pciDomain, bus.pciBus, bus.pciDevice, bus.pciFunction);
    if (driver) {
        info.driver_name = driver_text(names.driverName, sizeof names.driverName);
        info.driver_info = driver_text(names.driverInfo, sizeof names.driverInfo);
    }
}

}  // namespace

bool device_extension_present(const VulkanInstance& instance, VkPhysicalDevice device, const char* name)
{
    std::uint32_t count = 0;
    const VulkanInstanceApi& api = instance.api();
    if (api.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (api.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data()) < 0) return false;
    for (std::uint32_t i = 0; i < count && i < extensions.size(); ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
    return false;
}

bool list_vulkan_devices(const VulkanInstance& instance, std::vector<VulkanDeviceInfo>& devices, std::string& error)
{
    devices.clear();
    const VulkanInstanceApi& api = instance.api();
    if (instance.handle() == VK_NULL_HANDLE) {
        error = "no Vulkan instance";
        return false;
    }
    std::uint32_t count = 0;
    VkResult result = api.vkEnumeratePhysicalDevices(instance.handle(), &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    if (result == VK_SUCCESS) result = api.vkEnumeratePhysicalDevices(instance.handle(), &count, handles.data());
    if (result < 0) {
        error = vulkan_failure("vkEnumeratePhysicalDevices", result);
        return false;
    }
    handles.resize(count);
    for (VkPhysicalDevice handle : handles) {
        VulkanDeviceInfo info;
        info.handle = handle;
        VkPhysicalDeviceProperties basic{};
        api.vkGetPhysicalDeviceProperties(handle, &basic);
        info.name = driver_text(basic.deviceName, sizeof basic.deviceName);
        info.vendor_id = basic.vendorID;
        info.device_id = basic.deviceID;
        info.type = basic.deviceType;
        info.software = basic.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        info.api_version = basic.apiVersion;
        info.driver_version = basic.driverVersion;
        VkPhysicalDeviceMemoryProperties memory{};
        api.vkGetPhysicalDeviceMemoryProperties(handle, &memory);
        pick_heap(memory, info);
        info.host_memory = shared_memory_reason(basic.deviceType, memory);
        info.usable = basic.apiVersion >= VK_API_VERSION_1_1;
        if (info.usable) {
            read_properties(instance, info);
            info.has_budget = query_heap_budget(instance, info, info.heap_budget, info.heap_usage);
        }
        devices.push_back(info);
    }
    return true;
}

std::string shared_memory_reason(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory)
{
    if (type == VK_PHYSICAL_DEVICE_TYPE_CPU) return "a software device's memory is the host's";
    if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) return "an integrated GPU's memory is the host's";
    bool separate = false;  // a heap that is not the device's: system memory beside its own
    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
        separate = separate || (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) == 0;
    if (memory.memoryHeapCount > 0 && !separate) return "the device's only memory is shared with the host";
    return {};
}

bool query_heap_budget(const VulkanInstance& instance, const VulkanDeviceInfo& device, std::uint64_t& budget,
                       std::uint64_t& usage)
{
    if (!device_extension_present(instance, device.handle, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME)) return false;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT heaps{};
    heaps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 memory{};
    memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    memory.pNext = &heaps;
    instance.api().vkGetPhysicalDeviceMemoryProperties2(device.handle, &memory);
    if (device.heap_index >= memory.memoryProperties.memoryHeapCount) return false;
    budget = heaps.heapBudget[device.heap_index];
    usage = heaps.heapUsage[device.heap_index];
    return true;
}

std::string format_pci_bus_id(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
    return text;
}

std::string format_vulkan_version(std::uint32_t version)
{
    return std::to_string(VK_API_VERSION_MAJOR(version)) + "." + std::to_string(VK_API_VERSION_MINOR(version)) + "." +
           std::to_string(VK_API_VERSION_PATCH(version));
}

std::string vulkan_driver_text(const VulkanDeviceInfo& device)
{
    if (device.driver_name.empty()) return "driver version " + format_vulkan_version(device.driver_version);
    if (device.driver_info.empty()) return device.driver_name;
    return device.driver_name + ", " + device.driver_info;
}
