#include "gpu/vulkan/vulkan_device_screen.h"

#include <algorithm>
#include <cstring>

#include "console/format.h"
#include "gpu/vulkan/vulkan_pieces.h"
#include "platform/time_source.h"

namespace {

// Keeps every index a shader computes within 32 bits (verify_layout.glsl).
const std::uint64_t most_dispatch_words = 1ull << 30;
const std::uint64_t most_chunk_words = 1ull << 30;

const VkBufferUsageFlags scratch_usage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

}  // namespace

void VulkanDeviceScreen::attach(VulkanDevice& device, const std::vector<VulkanBuffer>& pieces,
                                const std::vector<std::uint64_t>& sizes)
{
    detach();
    device_ = &device;
    pieces_ = &pieces;
    sizes_ = &sizes;
    bytes_ = 0;
    for (std::uint64_t size : sizes) bytes_ += size;
}

void VulkanDeviceScreen::detach()
{
    free_scratch();
    kernels_.unload();
    device_ = nullptr;
    pieces_ = nullptr;
    sizes_ = nullptr;
    bytes_ = 0;
}

void VulkanDeviceScreen::free_scratch()
{
    if (device_ != nullptr) {
        destroy_buffer(*device_, scratch_);
        destroy_buffer(*device_, scratch_staging_);
    }
}

std::uint64_t VulkanDeviceScreen::scratch_bytes_for(std::uint64_t bytes, std::uint64_t chunk_bytes)
{
    const std::uint64_t chunk_words = std::max<std::uint64_t>(1, chunk_bytes / 4);
    return shader_counter_bytes + (bytes / 4 + chunk_words - 1) / chunk_words * 4;
}

bool VulkanDeviceScreen::reserve(std::uint64_t chunk_bytes, std::string& error)
{
    if (device_ == nullptr) {
        error = "no allocation to verify on the GPU";
        return false;
    }
    return make_scratch(scratch_bytes_for(bytes_, chunk_bytes), error);
}

// Working memory at least `bytes` large: what there is serves larger chunks.
bool VulkanDeviceScreen::make_scratch(std::uint64_t bytes, std::string& error)
{
    if (scratch_.bytes >= bytes) return true;
    free_scratch();
    const MemoryWish device_memory = device_memory_wish(device_->info().heap_index);
    if (create_buffer(*device_, bytes, scratch_usage, device_memory, scratch_, error) &&
        create_buffer(*device_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, read_staging_wish(), scratch_staging_, error))
        return true;
    free_scratch();
    return false;
}

bool VulkanDeviceScreen::prepare(std::uint64_t chunk_bytes, std::string& error)
{
    if (device_ == nullptr || bytes_ < 4 || chunk_bytes < 4 || chunk_bytes % 4 != 0) {
        error = "no allocation to verify on the GPU";
        return false;
    }
    if (chunk_bytes / 4 > most_chunk_words || (bytes_ / 4 + chunk_bytes / 4 - 1) / (chunk_bytes / 4) >= UINT32_MAX) {
        error = "GPU verify chunk size out of the shaders' range";
        return false;
    }
    const bool ballot = ballot_allowed_ && device_->info().subgroup_ballot;
    if (!kernels_.load(*device_, ballot, error)) return false;
    chunk_words_ = chunk_bytes / 4;
    chunk_count_ = (bytes_ / 4 + chunk_words_ - 1) / chunk_words_;
    return make_scratch(scratch_bytes_for(bytes_, chunk_bytes), error) && clear(error);
}

bool VulkanDeviceScreen::clear(std::string& error)
{
    if (scratch_.buffer == VK_NULL_HANDLE) {
        error = "device kernels are not ready";
        return false;
    }
    return device_->run(
        [&](VkCommandBuffer commands) { device_->api().vkCmdFillBuffer(commands, scratch_.buffer, 0, VK_WHOLE_SIZE, 0); },
        error);
}

bool VulkanDeviceScreen::read_scratch(std::vector<std::uint32_t>& words, std::string& error)
{
    const VkBufferCopy region{0, 0, scratch_.bytes};
    if (!device_->run(
            [&](VkCommandBuffer commands) {
                device_->api().vkCmdCopyBuffer(commands, scratch_.buffer, scratch_staging_.buffer, 1, &region);
            },
            error) ||
        !invalidate_buffer(*device_, scratch_staging_, error))
        return false;
    words.resize(static_cast<std::size_t>(scratch_.bytes / 4));
    std::memcpy(words.data(), scratch_staging_.mapped, words.size() * 4);
    return true;
}

// The working memory lives in the memory under test: a stuck flag bit
// would hide a chunk's wrong words, so it is written with two known states
// and read back before a pass, and left cleared.
bool VulkanDeviceScreen::clear_checked(std::string& disagreement, std::string& error)
{
    if (scratch_.buffer == VK_NULL_HANDLE) {
        error = "device kernels are not ready";
        return false;
    }
    std::vector<std::uint32_t> back;
    for (const std::uint32_t known : {0xFFFFFFFFu, 0u}) {
        const bool filled = device_->run(
            [&](VkCommandBuffer commands) {
                device_->api().vkCmdFillBuffer(commands, scratch_.buffer, 0, VK_WHOLE_SIZE, known);
            },
            error);
        if (!filled || !read_scratch(back, error)) return false;
        for (std::size_t j = 0; j < back.size(); ++j) {
            if (back[j] != known && disagreement.empty())
                disagreement = format_text("word %llu of %llu read %s after %s was written",
                                           static_cast<unsigned long long>(j),
                                           static_cast<unsigned long long>(back.size()),
                                           format_hex32(back[j]).c_str(), format_hex32(known).c_str());
        }
    }
    return true;
}

bool VulkanDeviceScreen::range_fits(std::uint64_t offset, std::uint64_t bytes, std::string& error) const
{
    if (offset % 4 == 0 && offset <= bytes_ && bytes <= bytes_ - offset) return true;
    error = "GPU verify range outside the allocation";
    return false;
}

bool VulkanDeviceScreen::screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern,
                                std::string& error)
{
    if (!range_fits(offset, bytes, error)) return false;
    if (scratch_.buffer == VK_NULL_HANDLE) {
        error = "device kernels are not ready";
        return false;
    }
    ShaderDispatch dispatch;
    dispatch.mode = pattern.kind == AddressAsData ? 1 : 0;
    dispatch.value = pattern.value;
    dispatch.chunk_words = static_cast<std::uint32_t>(chunk_words_);
    return dispatch_over(offset, bytes, true, dispatch, error);
}

bool VulkanDeviceScreen::fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error)
{
    if (!range_fits(offset, bytes, error)) return false;
    if (!kernels_.loaded() || scratch_.buffer == VK_NULL_HANDLE) {
        error = "device kernels are not ready";
        return false;
    }
    ShaderDispatch dispatch;
    dispatch.chunk_words = 1;
    return dispatch_over(offset, bytes, false, dispatch, error);
}

// Words one descriptor can reach past its aligned start.
std::uint64_t VulkanDeviceScreen::window_words() const
{
    const VkPhysicalDeviceLimits& limits = device_->limits();
    const std::uint64_t align = std::max<std::uint64_t>(4, limits.minStorageBufferOffsetAlignment);
    const std::uint64_t range = limits.maxStorageBufferRange > align ? limits.maxStorageBufferRange - align : 4;
    return std::max<std::uint64_t>(1, std::min(most_dispatch_words, range / 4));
}

bool VulkanDeviceScreen::dispatch_over(std::uint64_t offset, std::uint64_t bytes, bool verify, ShaderDispatch dispatch,
                                       std::string& error)
{
    for (const PieceSpan& span : spans_of(*sizes_, offset, bytes / 4 * 4)) {
        const std::uint64_t words = span.bytes / 4;
        const std::uint64_t first_word = (offset + span.done) / 4;
        for (std::uint64_t done = 0; done < words;) {
            const std::uint64_t slice = std::min({words - done, sizer_.next_words(), window_words()});
            if (!dispatch_one((*pieces_)[span.piece].buffer, span.offset + done * 4, first_word + done, slice, verify,
                              dispatch, error))
                return false;
            done += slice;
        }
    }
    return true;
}

bool VulkanDeviceScreen::dispatch_one(VkBuffer piece, std::uint64_t piece_byte, std::uint64_t global_word,
                                      std::uint64_t words, bool verify, ShaderDispatch dispatch, std::string& error)
{
    const std::uint64_t align = std::max<std::uint64_t>(4, device_->limits().minStorageBufferOffsetAlignment);
    const std::uint64_t window = piece_byte / align * align;
    kernels_.bind(piece, window, piece_byte - window + words * 4, scratch_.buffer, scratch_.bytes);
    dispatch.first = static_cast<std::uint32_t>((piece_byte - window) / 4);
    dispatch.count = static_cast<std::uint32_t>(words);
    dispatch.index_base = static_cast<std::uint32_t>(global_word);
    dispatch.first_chunk = static_cast<std::uint32_t>(global_word / dispatch.chunk_words);
    dispatch.into_chunk = static_cast<std::uint32_t>(global_word % dispatch.chunk_words);
    // LaunchSizer counts blocks of its own size; a workgroup here is smaller.
    const std::uint64_t blocks = std::uint64_t(sizer_.blocks_for(words)) * LaunchSizer::block_threads / shader_group_size;
    const std::uint32_t groups = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(blocks, 1, device_->limits().maxComputeWorkGroupCount[0]));
    const double start = platform::steady_seconds();
    const bool ran = device_->run(
        [&](VkCommandBuffer commands) {
            if (verify)
                kernels_.record_verify(commands, dispatch, groups);
            else
                kernels_.record_fill(commands, dispatch, groups);
        },
        error);
    if (ran) sizer_.measured(words, platform::steady_seconds() - start);
    return ran;
}

bool VulkanDeviceScreen::collect(ScreenFindings& findings, std::string& error)
{
    if (scratch_.buffer == VK_NULL_HANDLE) {
        error = "device kernels are not ready";
        return false;
    }
    std::vector<std::uint32_t> words;
    if (!read_scratch(words, error)) return false;
    auto counter = [&](std::size_t index) {
        return std::uint64_t(words[2 * index]) | (std::uint64_t(words[2 * index + 1]) << 32);
    };
    findings = ScreenFindings();
    findings.mismatches = counter(0);
    for (std::size_t bit = 0; bit < 32; ++bit) {
        findings.read_as_1[bit] = counter(1 + bit);
        findings.read_as_0[bit] = counter(33 + bit);
    }
    const std::size_t flags = shader_counter_bytes / 4;
    for (std::size_t chunk = 0; chunk < chunk_count_; ++chunk)
        if (words[flags + chunk] != 0) findings.flagged_chunks.push_back(chunk);
    return true;
}
