#include "run/residency_account.h"

#include "platform/system_family.h"
#include "platform/video_memory_budget.h"
#include "run/bench.h"

ResidencyAccount::ResidencyAccount(const Bench& bench, int index)
{
    if (bench.demo || !platform::on_windows()) return;
    const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
    if (!device.has_luid) {
        record_.reason = "the card has no adapter LUID";
        return;
    }
    // The device's node within its adapter; a Vulkan card's is the first.
    std::uint32_t node = 0;
    while (device.node_mask != 0 && (device.node_mask >> node & 1u) == 0) ++node;
    read_ = [luid = device.luid, node](SegmentUsage& usage, std::string& error) {
        platform::VideoMemoryUsage read;
        if (!platform::query_video_memory_usage(luid, node, read, error)) return false;
        usage.local = read.local;
        usage.non_local = read.non_local;
        return true;
    };
}

void ResidencyAccount::note(const MemoryBackend& backend)
{
    if (read_) note_segment_usage(record_, read_, backend.host_staging_bytes());
}

SystemResidency ResidencyAccount::judged(std::uint64_t buffer_bytes)
{
    if (read_) judge_system_residency(record_, buffer_bytes);
    return record_;
}
