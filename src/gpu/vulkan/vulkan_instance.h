// A Vulkan 1.1 instance on the loaded loader, with the instance's entry
// points. On request it runs under the Khronos validation layer, whose
// warnings and errors are counted in a message log.
#pragma once

#include <memory>
#include <string>

#include "gpu/vulkan/vulkan_loader.h"
#include "gpu/vulkan/vulkan_messages.h"

struct VulkanInstanceOptions {
    // Asks for VK_LAYER_KHRONOS_validation; without the layer on the
    // machine the instance is made without it (see validating()).
    bool validation = false;
    // Validation as the environment asks: TAMSIC_VULKAN_VALIDATION=1.
    static VulkanInstanceOptions from_environment();
};

class VulkanInstance {
public:
    // `loader` must stay loaded while the instance lives.
    explicit VulkanInstance(const VulkanLoader& loader);
    ~VulkanInstance();
    VulkanInstance(const VulkanInstance&) = delete;
    VulkanInstance& operator=(const VulkanInstance&) = delete;

    // Makes the instance and resolves its entry points; a missing one fails.
    bool create(const VulkanInstanceOptions& options, std::string& error);
    void destroy();

    VkInstance handle() const { return instance_; }
    const VulkanInstanceApi& api() const { return api_; }
    bool validating() const { return validating_; }
    // Warnings and errors of the validation layer and the driver.
    const VulkanMessageLog& messages() const { return *messages_; }
    VulkanMessageLog& messages() { return *messages_; }

private:
    bool layer_present(const char* name) const;
    bool extension_present(const char* name, const char* layer) const;
    bool resolve(std::string& error);
    void start_messenger();

    const VulkanLoader& loader_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VulkanInstanceApi api_;
    bool validating_ = false;
    bool debug_utils_ = false;
    // On the heap, so that the messenger's pointer to it never moves.
    std::unique_ptr<VulkanMessageLog> messages_ = std::make_unique<VulkanMessageLog>();
};
