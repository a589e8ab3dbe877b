// The compute pipelines of the device screen on one device: the verify
// shader (with subgroup ballot where the device has it) and the fill of
// the address pattern, with the one descriptor set they bind.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/vulkan/vulkan_device.h"
#include "gpu/vulkan/vulkan_shaders.h"

class VulkanKernels {
public:
    VulkanKernels() = default;
    ~VulkanKernels() { unload(); }
    VulkanKernels(const VulkanKernels&) = delete;
    VulkanKernels& operator=(const VulkanKernels&) = delete;

    // `ballot` picks the ballot-counting verify shader.
    bool load(VulkanDevice& device, bool ballot, std::string& error);
    // Test seam: the verify shader is this SPIR-V instead, from the next load.
    void use_verify_code(const std::uint32_t* code, std::size_t words)
    {
        verify_code_ = code;
        verify_words_ = words;
        unload();
    }
    void unload();
    bool loaded() const { return verify_ != VK_NULL_HANDLE; }
    bool uses_ballot() const { return ballot_; }

    // Points the shaders at a window of a piece and at the working memory;
    // only while no dispatch is in flight.
    void bind(VkBuffer words, std::uint64_t offset, std::uint64_t bytes, VkBuffer scratch, std::uint64_t scratch_bytes);
    // Records one dispatch of `groups` workgroups.
    void record_verify(VkCommandBuffer commands, const ShaderDispatch& dispatch, std::uint32_t groups) const;
    void record_fill(VkCommandBuffer commands, const ShaderDispatch& dispatch, std::uint32_t groups) const;

private:
    bool create_layouts(std::string& error);
    bool create_pipeline(const std::uint32_t* code, std::size_t words, VkPipeline& pipeline, std::string& error);
    void record(VkCommandBuffer commands, VkPipeline pipeline, const ShaderDispatch& dispatch,
                std::uint32_t groups) const;

    VulkanDevice* device_ = nullptr;
    bool ballot_ = false;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkPipeline verify_ = VK_NULL_HANDLE;
    VkPipeline fill_ = VK_NULL_HANDLE;
    const std::uint32_t* verify_code_ = nullptr;
    std::size_t verify_words_ = 0;
};
