// The Vulkan entry points the program calls, as tables of function pointers
// filled at run time: the loader library is opened by name and never linked.
// Each list names an entry point once; the tables and their lookups are
// generated from the lists.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// Reached through vkGetInstanceProcAddr with no instance.
#define ORVALEN_VULKAN_GLOBAL_FUNCTIONS(X) \
    X(vkCreateInstance)                    \
    X(vkEnumerateInstanceLayerProperties)  \
    X(vkEnumerateInstanceExtensionProperties)

#define ORVALEN_VULKAN_INSTANCE_FUNCTIONS(X)    \
    X(vkDestroyInstance)                        \
    X(vkEnumeratePhysicalDevices)               \
    X(vkGetPhysicalDeviceProperties)            \
    X(vkGetPhysicalDeviceProperties2)           \
    X(vkGetPhysicalDeviceFeatures)              \
    X(vkGetPhysicalDeviceMemoryProperties)      \
    X(vkGetPhysicalDeviceMemoryProperties2)     \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkEnumerateDeviceExtensionProperties)     \
    X(vkCreateDevice)                           \
    X(vkGetDeviceProcAddr)

// Present only with VK_EXT_debug_utils.
#define ORVALEN_VULKAN_DEBUG_FUNCTIONS(X) \
    X(vkCreateDebugUtilsMessengerEXT)     \
    X(vkDestroyDebugUtilsMessengerEXT)

#define ORVALEN_VULKAN_DEVICE_FUNCTIONS(X) \
    X(vkDestroyDevice)                     \
    X(vkGetDeviceQueue)                    \
    X(vkDeviceWaitIdle)                    \
    X(vkQueueSubmit)                       \
    X(vkCreateCommandPool)                 \
    X(vkDestroyCommandPool)                \
    X(vkAllocateCommandBuffers)            \
    X(vkFreeCommandBuffers)                \
    X(vkBeginCommandBuffer)                \
    X(vkEndCommandBuffer)                  \
    X(vkResetCommandBuffer)                \
    X(vkCreateFence)                       \
    X(vkDestroyFence)                      \
    X(vkResetFences)                       \
    X(vkWaitForFences)                     \
    X(vkCreateBuffer)                      \
    X(vkDestroyBuffer)                     \
    X(vkGetBufferMemoryRequirements)       \
    X(vkAllocateMemory)                    \
    X(vkFreeMemory)                        \
    X(vkBindBufferMemory)                  \
    X(vkMapMemory)                         \
    X(vkUnmapMemory)                       \
    X(vkFlushMappedMemoryRanges)           \
    X(vkInvalidateMappedMemoryRanges)      \
    X(vkCreateQueryPool)                   \
    X(vkDestroyQueryPool)                  \
    X(vkGetQueryPoolResults)               \
    X(vkCreateShaderModule)                \
    X(vkDestroyShaderModule)               \
    X(vkCreateDescriptorSetLayout)         \
    X(vkDestroyDescriptorSetLayout)        \
    X(vkCreatePipelineLayout)              \
    X(vkDestroyPipelineLayout)             \
    X(vkCreateComputePipelines)            \
    X(vkDestroyPipeline)                   \
    X(vkCreateDescriptorPool)              \
    X(vkDestroyDescriptorPool)             \
    X(vkAllocateDescriptorSets)            \
    X(vkUpdateDescriptorSets)              \
    X(vkCmdFillBuffer)                     \
    X(vkCmdCopyBuffer)                     \
    X(vkCmdPipelineBarrier)                \
    X(vkCmdResetQueryPool)                 \
    X(vkCmdWriteTimestamp)                 \
    X(vkCmdBindPipeline)                   \
    X(vkCmdBindDescriptorSets)             \
    X(vkCmdPushConstants)                  \
    X(vkCmdDispatch)

#define ORVALEN_VULKAN_DECLARE(name) PFN_##name name = nullptr;

struct VulkanGlobalApi {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    // Absent from a Vulkan 1.0 loader, which cannot make a 1.1 instance.
    PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
    ORVALEN_VULKAN_GLOBAL_FUNCTIONS(ORVALEN_VULKAN_DECLARE)
};

struct VulkanInstanceApi {
    ORVALEN_VULKAN_INSTANCE_FUNCTIONS(ORVALEN_VULKAN_DECLARE)
    ORVALEN_VULKAN_DEBUG_FUNCTIONS(ORVALEN_VULKAN_DECLARE)
};

struct VulkanDeviceApi {
    ORVALEN_VULKAN_DEVICE_FUNCTIONS(ORVALEN_VULKAN_DECLARE)
};
