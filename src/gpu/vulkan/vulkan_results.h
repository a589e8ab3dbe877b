// How Vulkan results become text.
#pragma once

#include <string>

#include "gpu/vulkan/vulkan_api.h"

// The result's name as the Vulkan headers spell it, e.g.
// "VK_ERROR_DEVICE_LOST"; a number for a result this program does not know.
std::string vulkan_result_name(VkResult result);

// "<call> failed: <result name>", the one line of every failed call.
std::string vulkan_failure(const char* call, VkResult result);
