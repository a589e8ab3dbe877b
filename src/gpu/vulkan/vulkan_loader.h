// The Vulkan loader library (libvulkan.so.1, vulkan-1.dll), opened at run
// time, and the global entry points every instance starts from.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/vulkan/vulkan_api.h"
#include "platform/dynamic_library.h"

class VulkanLoader {
public:
    VulkanLoader() = default;
    ~VulkanLoader();
    VulkanLoader(const VulkanLoader&) = delete;
    VulkanLoader& operator=(const VulkanLoader&) = delete;

    // Opens the system's loader and resolves the global entry points; a
    // missing one fails the load. Succeeds at once when already loaded.
    bool load(std::string& error);
    void unload();
    bool loaded() const { return library_ != nullptr; }

    const VulkanGlobalApi& api() const { return api_; }
    // The highest instance version the loader offers (1.0 without
    // vkEnumerateInstanceVersion).
    std::uint32_t instance_version() const;

private:
    platform::LibraryHandle library_ = nullptr;
    VulkanGlobalApi api_;
};
