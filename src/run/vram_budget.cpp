// Windows lets a process keep only its budget of an adapter's memory in
// VRAM; what goes over it is paged out or, with the driver's sysmem
// fallback, placed in system memory. So a test sizes its buffer from the
// lower of the driver's free figure and that budget.
#include "platform/video_memory_budget.h"
#include "run/bench.h"

std::uint64_t Bench::usable_free_vram(int index, std::uint64_t driver_free, bool& budget_lower) const
{
    budget_lower = false;
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    // The LUID ties the device to its adapter only with a node mask.
    if (demo || !device.has_luid || device.node_mask == 0) return driver_free;
    std::uint32_t node = 0;
    while ((device.node_mask >> node & 1u) == 0) ++node;
    platform::VideoMemoryBudget budget;
    std::string error;
    if (!platform::query_video_memory_budget(device.luid, node, budget, error)) return driver_free;
    const std::uint64_t left = budget.budget > budget.current_usage ? budget.budget - budget.current_usage : 0;
    if (left >= driver_free) return driver_free;
    budget_lower = true;
    return left;
}
