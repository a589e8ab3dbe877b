#include "gpu/vulkan/vulkan_pairing.h"

#include "gpu/device_uuid.h"
#include "gpu/nvml/nvml_telemetry.h"
#include "gpu/pci_address.h"

namespace {

// Read as a little-endian number, as CUDA's and DXGI's LUIDs are.
std::uint64_t luid_number(const VulkanDeviceInfo& vulkan)
{
    std::uint64_t number = 0;
    for (std::size_t i = vulkan.luid.size(); i-- > 0;) number = (number << 8) | vulkan.luid[i];
    return number;
}

}  // namespace

std::string nvidia_uuid_of(const VulkanDeviceInfo& vulkan)
{
    if (vulkan.vendor_id != nvidia_vendor_id) return std::string();
    return format_gpu_uuid(vulkan.uuid.data());
}

int matching_cuda_device(const VulkanDeviceInfo& vulkan, const std::vector<CudaDevice>& cuda)
{
    const std::string uuid = nvidia_uuid_of(vulkan);
    for (std::size_t i = 0; i < cuda.size(); ++i) {
        const CudaDevice& device = cuda[i];
        const bool by_uuid = !uuid.empty() && same_uuid(uuid, device.uuid);
        const bool by_luid = vulkan.has_luid && device.has_luid && luid_number(vulkan) == device.luid;
        const bool by_bus = !vulkan.pci_bus_id.empty() && same_bus_id(vulkan.pci_bus_id, device.pci_bus_id);
        if (by_uuid || by_luid || by_bus) return static_cast<int>(i);
    }
    return -1;
}

CudaDevice card_record_of(const VulkanDeviceInfo& vulkan)
{
    CudaDevice card;
    card.ordinal = -1;
    card.name = vulkan.name;
    card.pci_bus_id = vulkan.pci_bus_id;
    card.total_bytes = vulkan.heap_bytes;
    card.has_luid = vulkan.has_luid;
    if (vulkan.has_luid) card.luid = luid_number(vulkan);
    card.uuid = nvidia_uuid_of(vulkan);
    return card;
}
