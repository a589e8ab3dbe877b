// Reads and writes between the host and the allocation, through staging
// buffers: copies on the device, one memcpy on the host.
#include <cstring>

#include "gpu/vulkan/vulkan_backend.h"
#include "gpu/vulkan/vulkan_pieces.h"

void VulkanMemoryBackend::record_to_staging(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes,
                                            const VulkanBuffer& staging) const
{
    for (const PieceSpan& span : spans_of(piece_sizes_, offset, bytes)) {
        const VkBufferCopy region{span.offset, span.done, span.bytes};
        device_.api().vkCmdCopyBuffer(commands, pieces_[span.piece].buffer, staging.buffer, 1, &region);
    }
}

void VulkanMemoryBackend::record_from_staging(VkCommandBuffer commands, std::uint64_t offset, std::uint64_t bytes,
                                              const VulkanBuffer& staging) const
{
    for (const PieceSpan& span : spans_of(piece_sizes_, offset, bytes)) {
        const VkBufferCopy region{span.done, span.offset, span.bytes};
        device_.api().vkCmdCopyBuffer(commands, staging.buffer, pieces_[span.piece].buffer, 1, &region);
    }
}

bool VulkanMemoryBackend::write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error)
{
    if (!check_access(offset, bytes, "write", error)) return false;
    const auto* from = static_cast<const unsigned char*>(data);
    for (std::uint64_t done = 0; done < bytes;) {
        const std::uint64_t step = std::min(bytes - done, staging_bytes);
        std::memcpy(write_staging_.mapped, from + done, static_cast<std::size_t>(step));
        if (!flush_buffer(device_, write_staging_, error) ||
            !device_.run([&](VkCommandBuffer commands) { record_from_staging(commands, offset + done, step, write_staging_); },
                         error))
            return false;
        done += step;
    }
    return true;
}

bool VulkanMemoryBackend::read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    if (!check_access(offset, bytes, "read", error)) return false;
    auto* to = static_cast<unsigned char*>(out);
    for (std::uint64_t done = 0; done < bytes;) {
        const std::uint64_t step = std::min(bytes - done, staging_bytes);
        if (!device_.run([&](VkCommandBuffer commands) { record_to_staging(commands, offset + done, step, read_staging_); },
                         error) ||
            !invalidate_buffer(device_, read_staging_, error))
            return false;
        std::memcpy(to + done, read_staging_.mapped, static_cast<std::size_t>(step));
        done += step;
    }
    return true;
}

bool VulkanMemoryBackend::open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                                            std::string& note)
{
    close_read_buffers();
    if (pieces_.empty() || bytes == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        ReadSlot slot;
        if (!create_buffer(device_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, read_staging_wish(), slot.staging, note))
            break;
        if (!device_.create_commands(slot.commands, note)) {
            destroy_buffer(device_, slot.staging);
            break;
        }
        read_slots_.push_back(slot);
    }
    if (read_slots_.size() < count) {
        close_read_buffers();
        return false;
    }
    buffers.clear();
    for (const ReadSlot& slot : read_slots_) buffers.push_back(slot.staging.mapped);
    return true;
}

std::uint64_t VulkanMemoryBackend::host_staging_bytes() const
{
    std::uint64_t bytes = read_staging_.bytes + write_staging_.bytes;
    for (const ReadSlot& slot : read_slots_) bytes += slot.staging.bytes;
    return bytes;
}

void VulkanMemoryBackend::close_read_buffers()
{
    for (ReadSlot& slot : read_slots_) {
        device_.destroy_commands(slot.commands);  // waits for its copy
        destroy_buffer(device_, slot.staging);
    }
    read_slots_.clear();
}

VulkanMemoryBackend::ReadSlot* VulkanMemoryBackend::slot_of(const void* out)
{
    for (ReadSlot& slot : read_slots_)
        if (slot.staging.mapped == out) return &slot;
    return nullptr;
}

bool VulkanMemoryBackend::start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    ReadSlot* slot = slot_of(out);
    if (slot == nullptr) return read(offset, out, bytes, error);
    if (!check_access(offset, bytes, "read", error)) return false;
    if (bytes > slot->staging.bytes) {
        error = "read larger than its read buffer";
        return false;
    }
    if (!device_.begin(slot->commands, error)) return false;
    record_to_staging(slot->commands.buffer, offset, bytes, slot->staging);
    return device_.submit(slot->commands, error);
}

bool VulkanMemoryBackend::wait_read(const void* out, std::string& error)
{
    ReadSlot* slot = slot_of(out);
    if (slot == nullptr) return true;
    return device_.wait(slot->commands, error) && invalidate_buffer(device_, slot->staging, error);
}

bool VulkanMemoryBackend::wait_reads(std::string& error)
{
    for (ReadSlot& slot : read_slots_)
        if (!wait_read(slot.staging.mapped, error)) return false;
    return true;
}
