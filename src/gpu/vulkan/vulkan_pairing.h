// One card seen through two APIs: which CUDA device a Vulkan device is,
// and the card record the bench lists for a Vulkan device no CUDA device
// covers.
#pragma once

#include <string>
#include <vector>

#include "gpu/cuda/cuda_driver.h"
#include "gpu/vulkan/vulkan_devices.h"

constexpr std::uint32_t nvidia_vendor_id = 0x10DE;

// The index in `cuda` of the same physical card: by UUID (NVIDIA's Vulkan
// driver gives CUDA's), by LUID (Windows), then by PCI bus id; -1 when none.
int matching_cuda_device(const VulkanDeviceInfo& vulkan, const std::vector<CudaDevice>& cuda);

// The device's UUID in NVML's spelling ("GPU-...") when it is an NVIDIA
// card, so that NVML finds it; empty for other vendors, whose UUIDs are
// the driver's own and name no card anywhere else.
std::string nvidia_uuid_of(const VulkanDeviceInfo& vulkan);

// The bench's record of a card tested through Vulkan (no CUDA ordinal);
// its size is the device-local heap's.
CudaDevice card_record_of(const VulkanDeviceInfo& vulkan);
