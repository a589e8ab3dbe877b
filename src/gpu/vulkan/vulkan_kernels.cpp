#include "gpu/vulkan/vulkan_kernels.h"

bool VulkanKernels::load(VulkanDevice& device, bool ballot, std::string& error)
{
    if (loaded() && device_ == &device && ballot_ == ballot) return true;
    unload();
    device_ = &device;
    ballot_ = ballot;
    const std::uint32_t* verify = ballot ? verify_words_ballot_spirv : verify_words_spirv;
    std::size_t verify_words = ballot ? verify_words_ballot_spirv_words : verify_words_spirv_words;
    if (verify_code_ != nullptr) {
        verify = verify_code_;
        verify_words = verify_words_;
    }
    const bool made =
        create_layouts(error) && create_pipeline(verify, verify_words, verify_, error) &&
        create_pipeline(fill_word_indices_spirv, fill_word_indices_spirv_words, fill_, error);
    if (!made) unload();
    return made;
}

bool VulkanKernels::create_layouts(std::string& error)
{
    const VulkanDeviceApi& api = device_->api();
    const VkDevice device = device_->handle();
    VkDescriptorSetLayoutBinding bindings[2]{};
    for (std::uint32_t i = 0; i < 2; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = 2;
    set_info.pBindings = bindings;
    if (!device_->check(api.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout_),
                        "vkCreateDescriptorSetLayout", error))
        return false;
    const VkPushConstantRange constants{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(ShaderDispatch)};
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &set_layout_;
    layout_info.pushConstantRangeCount = 1;
    layout_info.pPushConstantRanges = &constants;
    if (!device_->check(api.vkCreatePipelineLayout(device, &layout_info, nullptr, &layout_), "vkCreatePipelineLayout",
                        error))
        return false;
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    if (!device_->check(api.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_), "vkCreateDescriptorPool",
                        error))
        return false;
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &set_layout_;
    return device_->check(api.vkAllocateDescriptorSets(device, &allocate, &set_), "vkAllocateDescriptorSets", error);
}

bool VulkanKernels::create_pipeline(const std::uint32_t* code, std::size_t words, VkPipeline& pipeline,
                                    std::string& error)
{
    const VulkanDeviceApi& api = device_->api();
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = words * 4;
    module_info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (!device_->check(api.vkCreateShaderModule(device_->handle(), &module_info, nullptr, &module),
                        "vkCreateShaderModule", error))
        return false;
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout_;
    const bool made = device_->check(
        api.vkCreateComputePipelines(device_->handle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
        "vkCreateComputePipelines", error);
    if (!made) pipeline = VK_NULL_HANDLE;
    api.vkDestroyShaderModule(device_->handle(), module, nullptr);
    return made;
}

void VulkanKernels::unload()
{
    if (device_ != nullptr && device_->created()) {
        const VulkanDeviceApi& api = device_->api();
        const VkDevice device = device_->handle();
        device_->free_when_idle([&api, device, verify = verify_, fill = fill_, pool = pool_, layout = layout_,
                                 set_layout = set_layout_] {
            if (verify != VK_NULL_HANDLE) api.vkDestroyPipeline(device, verify, nullptr);
            if (fill != VK_NULL_HANDLE) api.vkDestroyPipeline(device, fill, nullptr);
            if (pool != VK_NULL_HANDLE) api.vkDestroyDescriptorPool(device, pool, nullptr);  // frees the set
            if (layout != VK_NULL_HANDLE) api.vkDestroyPipelineLayout(device, layout, nullptr);
            if (set_layout != VK_NULL_HANDLE) api.vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
        });
    }
    device_ = nullptr;
    verify_ = fill_ = VK_NULL_HANDLE;
    pool_ = VK_NULL_HANDLE;
    set_ = VK_NULL_HANDLE;
    layout_ = VK_NULL_HANDLE;
    set_layout_ = VK_NULL_HANDLE;
}

void VulkanKernels::bind(VkBuffer words, std::uint64_t offset, std::uint64_t bytes, VkBuffer scratch,
                         std::uint64_t scratch_bytes)
{
    const VkDescriptorBufferInfo buffers[2] = {{words, offset, bytes}, {scratch, 0, scratch_bytes}};
    VkWriteDescriptorSet writes[2]{};
    for (std::uint32_t i = 0; i < 2; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set_;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &buffers[i];
    }
    device_->api().vkUpdateDescriptorSets(device_->handle(), 2, writes, 0, nullptr);
}

void VulkanKernels::record(VkCommandBuffer commands, VkPipeline pipeline, const ShaderDispatch& dispatch,
                           std::uint32_t groups) const
{
    const VulkanDeviceApi& api = device_->api();
    api.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    api.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &set_, 0, nullptr);
    api.vkCmdPushConstants(commands, layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof dispatch, &dispatch);
    api.vkCmdDispatch(commands, groups, 1, 1);
}

void VulkanKernels::record_verify(VkCommandBuffer commands, const ShaderDispatch& dispatch, std::uint32_t groups) const
{
    record(commands, verify_, dispatch, groups);
}

void VulkanKernels::record_fill(VkCommandBuffer commands, const ShaderDispatch& dispatch, std::uint32_t groups) const
{
    record(commands, fill_, dispatch, groups);
}
