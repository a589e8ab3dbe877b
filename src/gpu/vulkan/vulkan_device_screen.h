// The Vulkan backend's device screen: the program's compute shaders run
// over the backend's pieces, one bounded dispatch at a time, each waited
// for and timed to size the next (as the CUDA kernels' launches are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/device_screen.h"
#include "gpu/launch_sizing.h"
#include "gpu/vulkan/vulkan_buffers.h"
#include "gpu/vulkan/vulkan_kernels.h"

class VulkanDeviceScreen : public DeviceScreen {
public:
    VulkanDeviceScreen() = default;
    ~VulkanDeviceScreen() override { detach(); }
    VulkanDeviceScreen(const VulkanDeviceScreen&) = delete;
    VulkanDeviceScreen& operator=(const VulkanDeviceScreen&) = delete;

    // The backend aims the screen at its pieces, and detaches it (which
    // frees the pipelines and the working memory) before it frees them.
    void attach(VulkanDevice& device, const std::vector<VulkanBuffer>& pieces, const std::vector<std::uint64_t>& sizes);
    void detach();
    // The working memory for chunks of `chunk_bytes` and larger, taken now
    // (with the allocation) so that preparing later needs no more.
    bool reserve(std::uint64_t chunk_bytes, std::string& error);
    // The working memory's bytes (on the device, and as many for the host)
    // for an allocation of `bytes` in chunks of `chunk_bytes`.
    static std::uint64_t scratch_bytes_for(std::uint64_t bytes, std::uint64_t chunk_bytes);

    // Counting with subgroup ballot where the device has it, unless this
    // forbids it (tests run both shaders on one device). Takes effect at
    // the next prepare.
    void allow_ballot(bool allowed) { ballot_allowed_ = allowed; }
    // Test seam: verify with this SPIR-V (a shader with a planted fault).
    void use_verify_code(const std::uint32_t* code, std::size_t words) { kernels_.use_verify_code(code, words); }
    bool uses_ballot() const { return kernels_.uses_ballot(); }

    bool prepare(std::uint64_t chunk_bytes, std::string& error) override;
    bool clear(std::string& error) override;
    bool clear_checked(std::string& disagreement, std::string& error) override;
    bool screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern, std::string& error) override;
    bool collect(ScreenFindings& findings, std::string& error) override;
    bool fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error) override;

private:
    bool range_fits(std::uint64_t offset, std::uint64_t bytes, std::string& error) const;
    bool make_scratch(std::uint64_t bytes, std::string& error);
    void free_scratch();
    // Runs the verify (or fill) shader over [offset, offset + bytes) in
    // dispatches that each stay in one piece and one bindable window.
    bool dispatch_over(std::uint64_t offset, std::uint64_t bytes, bool verify, ShaderDispatch dispatch,
                       std::string& error);
    bool dispatch_one(VkBuffer piece, std::uint64_t piece_byte, std::uint64_t global_word, std::uint64_t words,
                      bool verify, ShaderDispatch dispatch, std::string& error);
    // The working memory as the host reads it.
    bool read_scratch(std::vector<std::uint32_t>& words, std::string& error);
    std::uint64_t window_words() const;

    VulkanDevice* device_ = nullptr;
    const std::vector<VulkanBuffer>* pieces_ = nullptr;
    const std::vector<std::uint64_t>* sizes_ = nullptr;
    std::uint64_t bytes_ = 0;
    bool ballot_allowed_ = true;
    VulkanKernels kernels_;
    VulkanBuffer scratch_;          // counters, then one flag per chunk, in device memory
    VulkanBuffer scratch_staging_;  // the same, for the host to read
    std::uint64_t chunk_words_ = 0;
    std::uint64_t chunk_count_ = 0;
    // A device that will not say whether a watchdog guards it is taken as
    // guarded: smaller dispatches cost little, a lost device a great deal.
    LaunchSizer sizer_{LaunchCard{0, true}};
};
