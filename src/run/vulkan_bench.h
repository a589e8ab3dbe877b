// The Vulkan side of a bench: the loader, one instance and its devices.
#pragma once

#include <string>
#include <vector>

#include "gpu/vulkan/vulkan_devices.h"
#include "gpu/vulkan/vulkan_instance.h"
#include "gpu/vulkan/vulkan_loader.h"

struct VulkanBench {
    VulkanLoader loader;
    VulkanInstance instance{loader};
    bool ready = false;  // loaded, with an instance
    std::string error;   // why not, one line
    // Asked for (TAMSIC_VULKAN_VALIDATION=1); instance.validating() says
    // whether the layer was there.
    bool validation_asked = false;
    std::vector<VulkanDeviceInfo> devices;  // as listed at the last step 1
};

// The process's one Vulkan bench, made at the first call and never freed:
// the drivers keep state for the process that unloading would leave
// behind (LeakSanitizer would report it). Each call lists the devices
// afresh; a failure is in `error`.
VulkanBench& process_vulkan_bench();

// The largest share of a software device's memory a test takes: it is the
// machine's own RAM, and a test of it proves the program, not a card.
constexpr std::uint64_t software_device_cap = 256ull << 20;
