#include "gpu/vulkan/vulkan_device.h"

#include <utility>
#include <vector>

#include "gpu/vulkan/vulkan_results.h"

VulkanDevice::VulkanDevice(const VulkanInstance& instance) : instance_(instance) {}

VulkanDevice::~VulkanDevice()
{
    destroy();
}

// A family with compute; one that can also time its work is preferred.
bool VulkanDevice::pick_queue_family(std::string& error)
{
    std::uint32_t count = 0;
    instance_.api().vkGetPhysicalDeviceQueueFamilyProperties(info_.handle, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    instance_.api().vkGetPhysicalDeviceQueueFamilyProperties(info_.handle, &count, families.data());
    bool found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) == 0 || families[i].queueCount == 0) continue;
        if (!found || (timestamp_bits_ == 0 && families[i].timestampValidBits > 0)) {
            queue_family_ = i;
            timestamp_bits_ = families[i].timestampValidBits;
            found = true;
        }
    }
    if (!found) error = "the Vulkan device " + info_.name + " has no compute queue";
    return found;
}

bool VulkanDevice::create(const VulkanDeviceInfo& info, std::string& error)
{
    destroy();
    info_ = info;
    if (!info.usable) {
        error = "the Vulkan device " + info.name + " offers only Vulkan " + format_vulkan_version(info.api_version) +
                "; 1.1 or newer is needed";
        return false;
    }
    if (!pick_queue_family(error)) return false;
    VkPhysicalDeviceProperties properties{};
    instance_.api().vkGetPhysicalDeviceProperties(info.handle, &properties);
    limits_ = properties.limits;
    instance_.api().vkGetPhysicalDeviceMemoryProperties(info.handle, &memory_);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = queue_family_;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    std::vector<const char*> extensions;
    if (device_extension_present(instance_, info.handle, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME))
        extensions.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    VkDeviceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    create.queueCreateInfoCount = 1;
    create.pQueueCreateInfos = &queue;
    create.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    create.ppEnabledExtensionNames = extensions.data();
    if (!check(instance_.api().vkCreateDevice(info.handle, &create, nullptr, &device_), "vkCreateDevice", error)) {
        device_ = VK_NULL_HANDLE;
        return false;
    }
    if (!resolve(error)) {
        destroy();
        return false;
    }
    api_.vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = queue_family_;
    if (!check(api_.vkCreateCommandPool(device_, &pool, nullptr, &pool_), "vkCreateCommandPool", error) ||
        !create_commands(own_, error)) {
        destroy();
        return false;
    }
    return true;
}

bool VulkanDevice::resolve(std::string& error)
{
    const PFN_vkGetDeviceProcAddr lookup = instance_.api().vkGetDeviceProcAddr;
    api_ = VulkanDeviceApi();
#define ORVALEN_RESOLVE(name)                                           \
    api_.name = reinterpret_cast<PFN_##name>(lookup(device_, #name));   \
    if (api_.name == nullptr) {                                         \
        error = "the Vulkan device lacks " #name;                       \
        return false;                                                   \
    }
    ORVALEN_VULKAN_DEVICE_FUNCTIONS(ORVALEN_RESOLVE)
#undef ORVALEN_RESOLVE
    return true;
}

void VulkanDevice::destroy()
{
    if (device_ != VK_NULL_HANDLE && api_.vkDestroyDevice != nullptr) {
        destroy_commands(own_);
        // What a lost device never let settle goes with it, after one more
        // wait: the driver ends a lost device's work in finite time.
        api_.vkDeviceWaitIdle(device_);
        for (const std::function<void()>& free : kept_) free();
        if (pool_ != VK_NULL_HANDLE) api_.vkDestroyCommandPool(device_, pool_, nullptr);
        api_.vkDestroyDevice(device_, nullptr);
    }
    device_ = VK_NULL_HANDLE;
    pool_ = VK_NULL_HANDLE;
    queue_ = VK_NULL_HANDLE;
    own_ = VulkanCommands();
    api_ = VulkanDeviceApi();
    lost_call_.clear();
    lost_result_ = VK_SUCCESS;
    unsettled_ = false;
    kept_.clear();
}

bool VulkanDevice::check(VkResult result, const char* call, std::string& error)
{
    if (result == VK_SUCCESS) return true;
    error = vulkan_failure(call, result);
    if (result == VK_ERROR_DEVICE_LOST && lost_result_ == VK_SUCCESS) {
        lost_call_ = call;
        lost_result_ = result;
    }
    return false;
}

bool VulkanDevice::create_commands(VulkanCommands& commands, std::string& error)
{
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = pool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    commands = VulkanCommands();
    if (!check(api_.vkAllocateCommandBuffers(device_, &allocate, &commands.buffer), "vkAllocateCommandBuffers",
               error)) {
        commands.buffer = VK_NULL_HANDLE;
        return false;
    }
    if (!check(api_.vkCreateFence(device_, &fence, nullptr, &commands.fence), "vkCreateFence", error)) {
        commands.fence = VK_NULL_HANDLE;
        destroy_commands(commands);
        return false;
    }
    return true;
}

void VulkanDevice::destroy_commands(VulkanCommands& commands)
{
    if (device_ == VK_NULL_HANDLE) return;
    std::string ignored;
    wait(commands, ignored);
    const VkFence fence = commands.fence;
    VkCommandBuffer buffer = commands.buffer;
    commands = VulkanCommands();
    free_when_idle([this, fence, buffer]() mutable {
        if (fence != VK_NULL_HANDLE) api_.vkDestroyFence(device_, fence, nullptr);
        if (buffer != VK_NULL_HANDLE) api_.vkFreeCommandBuffers(device_, pool_, 1, &buffer);
    });
}

bool VulkanDevice::begin(VulkanCommands& commands, std::string& error)
{
    if (!wait(commands, error)) return false;
    VkCommandBufferBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(api_.vkResetCommandBuffer(commands.buffer, 0), "vkResetCommandBuffer", error) ||
        !check(api_.vkBeginCommandBuffer(commands.buffer, &info), "vkBeginCommandBuffer", error))
        return false;
    // Work of earlier submissions is done (their fences were waited for),
    // but its writes are made visible to this one's only by a barrier.
    record_barrier(commands.buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    return true;
}

void VulkanDevice::record_barrier(VkCommandBuffer buffer, VkPipelineStageFlags to_stage, VkAccessFlags to_access) const
{
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = to_access;
    api_.vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, to_stage, 0, 1, &barrier, 0, nullptr, 0,
                              nullptr);
}

void VulkanDevice::record_transfer_barrier(VkCommandBuffer buffer) const
{
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    api_.vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0,
                              nullptr, 0, nullptr);
}

bool VulkanDevice::submit(VulkanCommands& commands, std::string& error)
{
    // A fence alone does not make the device's writes visible to the host.
    record_barrier(commands.buffer, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    if (!check(api_.vkEndCommandBuffer(commands.buffer), "vkEndCommandBuffer", error) ||
        !check(api_.vkResetFences(device_, 1, &commands.fence), "vkResetFences", error))
        return false;
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commands.buffer;
    if (!check(api_.vkQueueSubmit(queue_, 1, &info, commands.fence), "vkQueueSubmit", error)) return false;
    commands.submitted = true;
    return true;
}

bool VulkanDevice::wait(VulkanCommands& commands, std::string& error)
{
    if (!commands.submitted) return true;
    const VkResult result = api_.vkWaitForFences(device_, 1, &commands.fence, VK_TRUE, wait_nanoseconds);
    if (check(result, "vkWaitForFences", error)) {
        commands.submitted = false;
        return true;
    }
    // Timed out or lost, the work may still be running: only an idle
    // device lets its commands be reset or freed.
    if (settle()) commands.submitted = false;
    return false;
}

bool VulkanDevice::settle()
{
    std::string error;
    unsettled_ = !check(api_.vkDeviceWaitIdle(device_), "vkDeviceWaitIdle", error);
    if (unsettled_) return false;
    std::vector<std::function<void()>> kept;
    kept.swap(kept_);
    for (const std::function<void()>& free : kept) free();
    return true;
}

void VulkanDevice::free_when_idle(std::function<void()> free)
{
    if (unsettled_)
        kept_.push_back(std::move(free));
    else
        free();
}

bool VulkanDevice::run(const std::function<void(VkCommandBuffer)>& record, std::string& error)
{
    if (!begin(own_, error)) return false;
    record(own_.buffer);
    return submit(own_, error) && wait(own_, error);
}
