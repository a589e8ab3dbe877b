// A logical device on one physical device: its entry points, one compute
// queue, a command pool, and the rule by which failed calls become text and
// a lost device becomes a hardware signal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/vulkan/vulkan_devices.h"

// A command buffer with its own fence, recorded, submitted and waited for
// on the device's queue.
struct VulkanCommands {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool submitted = false;  // not yet waited for
};

class VulkanDevice {
public:
    // Bounds a wait: far beyond any submission the program makes.
    static constexpr std::uint64_t wait_nanoseconds = 60ull * 1000 * 1000 * 1000;

    explicit VulkanDevice(const VulkanInstance& instance);
    ~VulkanDevice();
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    bool create(const VulkanDeviceInfo& info, std::string& error);
    void destroy();
    bool created() const { return device_ != VK_NULL_HANDLE; }

    // Records `result` of `call`: false with "<call> failed: <name>" in
    // `error` unless it succeeded. A lost device is remembered for good.
    bool check(VkResult result, const char* call, std::string& error);
    bool lost() const { return lost_result_ != VK_SUCCESS; }
    const std::string& lost_call() const { return lost_call_; }
    VkResult lost_result() const { return lost_result_; }

    bool create_commands(VulkanCommands& commands, std::string& error);
    void destroy_commands(VulkanCommands& commands);
    // Begins recording, behind a barrier on every earlier write; waits
    // first for an earlier submission.
    bool begin(VulkanCommands& commands, std::string& error);
    // Ends recording with a barrier that makes the writes visible to the
    // host, and submits.
    bool submit(VulkanCommands& commands, std::string& error);
    // Orders the transfers recorded after it behind the transfer writes
    // before it, within one command buffer.
    void record_transfer_barrier(VkCommandBuffer buffer) const;
    // Harmless for commands not submitted. After a wait that failed or
    // timed out the commands stay submitted unless the device settles.
    bool wait(VulkanCommands& commands, std::string& error);
    // Waits for the device to be idle: true when it is, and what was kept
    // for it is freed. False (a lost device) leaves it unsettled.
    bool settle();
    // Runs `free` now, or, while the device may still be running work
    // (a wait failed and it has not settled since), once it settles or goes.
    void free_when_idle(std::function<void()> free);
    // Records with `record`, submits and waits, on the device's own commands.
    bool run(const std::function<void(VkCommandBuffer)>& record, std::string& error);

    const VulkanInstance& instance() const { return instance_; }
    const VulkanDeviceInfo& info() const { return info_; }
    const VulkanDeviceApi& api() const { return api_; }
    VkDevice handle() const { return device_; }
    const VkPhysicalDeviceMemoryProperties& memory() const { return memory_; }
    const VkPhysicalDeviceLimits& limits() const { return limits_; }
    std::uint32_t timestamp_bits() const { return timestamp_bits_; }

private:
    bool pick_queue_family(std::string& error);
    // From every earlier write to `to_stage`'s `to_access`.
    void record_barrier(VkCommandBuffer buffer, VkPipelineStageFlags to_stage, VkAccessFlags to_access) const;
    bool resolve(std::string& error);

    const VulkanInstance& instance_;
    VulkanDeviceInfo info_;
    VulkanDeviceApi api_;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_ = 0;
    std::uint32_t timestamp_bits_ = 0;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VulkanCommands own_;
    VkPhysicalDeviceMemoryProperties memory_{};
    VkPhysicalDeviceLimits limits_{};
    std::string lost_call_;
    VkResult lost_result_ = VK_SUCCESS;
    bool unsettled_ = false;
    std::vector<std::function<void()>> kept_;
};
