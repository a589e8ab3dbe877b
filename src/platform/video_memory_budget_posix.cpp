#include "platform/video_memory_budget.h"

namespace platform {

bool query_video_memory_budget(std::uint64_t, std::uint32_t, VideoMemoryBudget&, std::string& error)
{
    error = "this system keeps no video memory budget";
    return false;
}

bool query_video_memory_usage(std::uint64_t, std::uint32_t, VideoMemoryUsage&, std::string& error)
{
    error = "this system keeps no account of video memory per process";
    return false;
}

}  // namespace platform
