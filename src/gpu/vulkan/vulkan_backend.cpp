#include "gpu/vulkan/vulkan_backend.h"

#include <algorithm>

#include "engine/sweep/screen_proof.h"
#include "gpu/vulkan/vulkan_pieces.h"
#include "gpu/vulkan/vulkan_results.h"

namespace {

const VkBufferUsageFlags piece_usage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;

}  // namespace

VulkanMemoryBackend::VulkanMemoryBackend(const VulkanInstance& instance, const VulkanDeviceInfo& device)
    : instance_(instance), info_(device), device_(instance)
{
}

VulkanMemoryBackend::~VulkanMemoryBackend()
{
    release();
}

std::string VulkanMemoryBackend::name() const
{
    return "Vulkan device";
}

bool VulkanMemoryBackend::open_device(std::string& error)
{
    if (device_.created()) return true;
    return device_.create(info_, error);
}

// Whether memory of `wish` comes from the heap under test: a discrete
// card's staging memory is the host's, another heap.
bool VulkanMemoryBackend::on_tested_heap(const MemoryWish& wish) const
{
    const int type = choose_memory_type(device_.memory(), ~0u, wish);
    return type >= 0 && device_.memory().memoryTypes[type].heapIndex == info_.heap_index;
}

// What the heap under test holds besides the pieces: the GPU check's
// working memory for the smallest chunks it screens, and the staging
// buffers and the working memory's host copy where they share the heap.
std::uint64_t VulkanMemoryBackend::reserved_bytes(std::uint64_t bytes) const
{
    const std::uint64_t scratch = VulkanDeviceScreen::scratch_bytes_for(bytes, proof_chunk_bytes);
    std::uint64_t reserved = scratch;
    if (on_tested_heap(read_staging_wish())) reserved += staging_bytes + scratch;
    if (on_tested_heap(write_staging_wish())) reserved += staging_bytes;
    return reserved;
}

// The pieces and what goes with them must fit what the heap has left, as
// the driver tells it; without a budget, the heap's size.
bool VulkanMemoryBackend::fits_budget(std::uint64_t bytes, std::string& error)
{
    std::uint64_t budget = 0, usage = 0;
    std::uint64_t room = info_.heap_bytes;
    if (query_heap_budget(instance_, info_, budget, usage)) room = budget > usage ? budget - usage : 0;
    const std::uint64_t reserved = reserved_bytes(bytes);
    if (bytes <= room && reserved <= room - bytes) return true;
    // What would fit beside its own reservation (which shrinks with it).
    largest_fit_ = room > reserved ? room - reserved : 0;
    error = "the Vulkan heap has room for " + std::to_string(room) + " bytes, not " + std::to_string(bytes) +
            " for the buffer and " + std::to_string(reserved) + " for its staging and working memory";
    return false;
}

bool VulkanMemoryBackend::take_pieces(std::uint64_t bytes, std::string& error)
{
    piece_sizes_ = plan_pieces(
        bytes, piece_size_limit(bytes, info_.max_allocation_bytes, info_.max_buffer_bytes, piece_limit_));
    for (std::uint64_t piece : piece_sizes_) {
        VulkanBuffer buffer;
        if (!create_buffer(device_, piece, piece_usage, device_memory_wish(info_.heap_index), buffer, error))
            return false;
        pieces_.push_back(buffer);
    }
    const VkBufferUsageFlags staging_usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    return create_buffer(device_, staging_bytes, staging_usage, read_staging_wish(), read_staging_, error) &&
           create_buffer(device_, staging_bytes, staging_usage, write_staging_wish(), write_staging_, error);
}

std::uint64_t VulkanMemoryBackend::largest_fit() const
{
    return largest_fit_;
}

bool VulkanMemoryBackend::allocate(std::uint64_t bytes, std::string& error)
{
    free_allocation();
    largest_fit_ = 0;
    if (bytes == 0) {
        error = "requested allocation size is zero";
        return false;
    }
    if (!open_device(error) || !fits_budget(bytes, error)) return false;
    // The GPU check's working memory is part of the allocation: a ceiling
    // that leaves no room for it costs buffer size, not the check.
    const bool taken = take_pieces(bytes, error);
    if (taken) screen_.attach(device_, pieces_, piece_sizes_);
    if (!taken || !screen_.reserve(proof_chunk_bytes, error)) {
        free_allocation();
        return false;
    }
    allocated_bytes_ = bytes;
    return true;
}

std::uint64_t VulkanMemoryBackend::size() const
{
    return allocated_bytes_;
}

void VulkanMemoryBackend::free_allocation()
{
    screen_.detach();
    close_read_buffers();
    if (device_.created()) device_.settle();
    for (VulkanBuffer& piece : pieces_) destroy_buffer(device_, piece);
    pieces_.clear();
    piece_sizes_.clear();
    destroy_buffer(device_, read_staging_);
    destroy_buffer(device_, write_staging_);
    allocated_bytes_ = 0;
}

void VulkanMemoryBackend::release()
{
    free_allocation();
    device_.destroy();
}

bool VulkanMemoryBackend::range_fits(std::uint64_t offset, std::uint64_t bytes) const
{
    // Written so that no sum can wrap past 2^64 and look small.
    return offset <= allocated_bytes_ && bytes <= allocated_bytes_ - offset;
}

bool VulkanMemoryBackend::check_access(std::uint64_t offset, std::uint64_t bytes, const char* what,
                                       std::string& error) const
{
    if (pieces_.empty()) {
        error = "no allocation";
        return false;
    }
    if (!range_fits(offset, bytes)) {
        error = std::string(what) + " range outside the allocation";
        return false;
    }
    return true;
}

bool VulkanMemoryBackend::hardware_signal(HardwareSignal& signal)
{
    if (!device_.lost()) return false;
    signal.kind = HardwareFaultKind::GpuLost;
    signal.call = device_.lost_call();
    signal.code = static_cast<std::int64_t>(device_.lost_result());
    signal.text = vulkan_failure(device_.lost_call().c_str(), device_.lost_result());
    return true;
}

DeviceScreen* VulkanMemoryBackend::device_screen()
{
    return pieces_.empty() ? nullptr : &screen_;
}
