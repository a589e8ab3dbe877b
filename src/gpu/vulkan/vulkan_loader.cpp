#include "gpu/vulkan/vulkan_loader.h"

VulkanLoader::~VulkanLoader()
{
    unload();
}

bool VulkanLoader::load(std::string& error)
{
    if (library_ != nullptr) return true;
    const char* file = platform::vulkan_library_file_name();
    library_ = platform::open_system_library(file);
    if (library_ == nullptr) {
        error = std::string("the Vulkan loader ") + file + " could not be loaded";
        return false;
    }
    api_ = VulkanGlobalApi();
    api_.vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(platform::find_symbol(library_, "vkGetInstanceProcAddr"));
    if (api_.vkGetInstanceProcAddr == nullptr) {
        error = std::string(file) + " does not export vkGetInstanceProcAddr";
        unload();
        return false;
    }
    api_.vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        api_.vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
#define ORVALEN_RESOLVE(name)                                                                            \
    api_.name = reinterpret_cast<PFN_##name>(api_.vkGetInstanceProcAddr(nullptr, #name));                \
    if (api_.name == nullptr) {                                                                          \
        error = std::string("the Vulkan loader ") + file + " lacks " #name;                              \
        unload();                                                                                        \
        return false;                                                                                    \
    }
    ORVALEN_VULKAN_GLOBAL_FUNCTIONS(ORVALEN_RESOLVE)
#undef ORVALEN_RESOLVE
    return true;
}

void VulkanLoader::unload()
{
    platform::close_library(library_);
    library_ = nullptr;
    api_ = VulkanGlobalApi();
}

std::uint32_t VulkanLoader::instance_version() const
{
    std::uint32_t version = VK_API_VERSION_1_0;
    if (api_.vkEnumerateInstanceVersion != nullptr && api_.vkEnumerateInstanceVersion(&version) != VK_SUCCESS)
        version = VK_API_VERSION_1_0;
    return version;
}
