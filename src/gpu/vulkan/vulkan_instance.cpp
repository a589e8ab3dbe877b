#include "gpu/vulkan/vulkan_instance.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/vulkan/vulkan_results.h"

namespace {

const char* const validation_layer = "VK_LAYER_KHRONOS_validation";

VKAPI_ATTR VkBool32 VKAPI_CALL record_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void* user)
{
    const bool is_error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
    static_cast<VulkanMessageLog*>(user)->add(is_error, text);
    return VK_FALSE;  // the call goes on as it would without a messenger
}

VkDebugUtilsMessengerCreateInfoEXT messenger_info(VulkanMessageLog* log)
{
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = record_message;
    info.pUserData = log;
    return info;
}

}  // namespace

VulkanInstanceOptions VulkanInstanceOptions::from_environment()
{
    VulkanInstanceOptions options;
    const char* value = std::getenv("TAMSIC_VULKAN_VALIDATION");
    options.validation = value != nullptr && std::strcmp(value, "1") == 0;
    return options;
}

VulkanInstance::VulkanInstance(const VulkanLoader& loader) : loader_(loader) {}

VulkanInstance::~VulkanInstance()
{
    destroy();
}

bool VulkanInstance::layer_present(const char* name) const
{
    std::uint32_t count = 0;
    if (loader_.api().vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    if (loader_.api().vkEnumerateInstanceLayerProperties(&count, layers.data()) < 0) return false;
    for (std::uint32_t i = 0; i < count && i < layers.size(); ++i)
        if (std::strcmp(layers[i].layerName, name) == 0) return true;
    return false;
}

// Offered by the loader and its implicit layers, or by `layer`.
bool VulkanInstance::extension_present(const char* name, const char* layer) const
{
    std::uint32_t count = 0;
    if (loader_.api().vkEnumerateInstanceExtensionProperties(layer, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (loader_.api().vkEnumerateInstanceExtensionProperties(layer, &count, extensions.data()) < 0) return false;
    for (std::uint32_t i = 0; i < count && i < extensions.size(); ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
    return false;
}

bool VulkanInstance::create(const VulkanInstanceOptions& options, std::string& error)
{
    destroy();
    if (!loader_.loaded()) {
        error = "the Vulkan loader is not loaded";
        return false;
    }
    if (loader_.instance_version() < VK_API_VERSION_1_1) {
        error = "the Vulkan loader offers only Vulkan 1.0; 1.1 or newer is needed";
        return false;
    }
    validating_ = options.validation && layer_present(validation_layer);
    debug_utils_ = extension_present(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, nullptr) ||
                   (validating_ && extension_present(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, validation_layer));

    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "tamsic";
    application.pEngineName = "orvalen";
    application.apiVersion = VK_API_VERSION_1_1;
    std::vector<const char*> layers, extensions;
    if (validating_) layers.push_back(validation_layer);
    if (debug_utils_) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    // Also catches what instance creation itself says.
    VkDebugUtilsMessengerCreateInfoEXT messages = messenger_info(messages_.get());
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pNext = debug_utils_ ? &messages : nullptr;
    info.pApplicationInfo = &application;
    info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    const VkResult result = loader_.api().vkCreateInstance(&info, nullptr, &instance_);
    if (result != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        error = vulkan_failure("vkCreateInstance", result);
        return false;
    }
    if (!resolve(error)) {
        destroy();
        return false;
    }
    start_messenger();
    return true;
}

bool VulkanInstance::resolve(std::string& error)
{
    const PFN_vkGetInstanceProcAddr lookup = loader_.api().vkGetInstanceProcAddr;
    api_ = VulkanInstanceApi();
#define ORVALEN_RESOLVE(name)                                                        \
    api_.name = reinterpret_cast<PFN_##name>(lookup(instance_, #name));              \
    if (api_.name == nullptr) {                                                      \
        error = "the Vulkan instance lacks " #name;                                  \
        return false;                                                                \
    }
    ORVALEN_VULKAN_INSTANCE_FUNCTIONS(ORVALEN_RESOLVE)
#undef ORVALEN_RESOLVE
    if (debug_utils_) {
#define ORVALEN_RESOLVE_OPTIONAL(name) api_.name = reinterpret_cast<PFN_##name>(lookup(instance_, #name));
        ORVALEN_VULKAN_DEBUG_FUNCTIONS(ORVALEN_RESOLVE_OPTIONAL)
#undef ORVALEN_RESOLVE_OPTIONAL
    }
    return true;
}

void VulkanInstance::start_messenger()
{
    if (api_.vkCreateDebugUtilsMessengerEXT == nullptr) return;
    const VkDebugUtilsMessengerCreateInfoEXT info = messenger_info(messages_.get());
    if (api_.vkCreateDebugUtilsMessengerEXT(instance_, &info, nullptr, &messenger_) != VK_SUCCESS)
        messenger_ = VK_NULL_HANDLE;
}

void VulkanInstance::destroy()
{
    if (instance_ != VK_NULL_HANDLE) {
        if (messenger_ != VK_NULL_HANDLE && api_.vkDestroyDebugUtilsMessengerEXT != nullptr)
            api_.vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
        if (api_.vkDestroyInstance != nullptr) api_.vkDestroyInstance(instance_, nullptr);
    }
    instance_ = VK_NULL_HANDLE;
    messenger_ = VK_NULL_HANDLE;
    api_ = VulkanInstanceApi();
    validating_ = false;
    debug_utils_ = false;
}
