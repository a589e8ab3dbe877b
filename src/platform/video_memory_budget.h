// The share of an adapter's own memory that the system lets this process
// use. Windows (WDDM) gives each process a budget per adapter and pages or
// spills out what goes over it; Linux has no such budget.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct VideoMemoryBudget {
    std::uint64_t budget = 0;         // bytes this process may keep in the local segment
    std::uint64_t current_usage = 0;  // bytes it uses there now
};

// The local segment of the adapter with this LUID (low part in the low 32
// bits), for the node `node_index`. False with a one-line reason when the
// system has no budget or no such adapter.
bool query_video_memory_budget(std::uint64_t luid, std::uint32_t node_index, VideoMemoryBudget& budget,
                               std::string& error);

// The process's usage on the adapter with this LUID: its local segment
// group (VRAM) and its non-local one (system memory the adapter reaches).
struct VideoMemoryUsage {
    std::uint64_t local = 0;
    std::uint64_t non_local = 0;
};

bool query_video_memory_usage(std::uint64_t luid, std::uint32_t node_index, VideoMemoryUsage& usage,
                              std::string& error);

}  // namespace platform
