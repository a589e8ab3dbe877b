#include "platform/video_memory_budget.h"

#include <windows.h>
#include <dxgi1_4.h>

#include <cstdio>

#include "platform/dxgi_factory_win32.h"

namespace platform {
namespace {

// {645967A4-1392-4310-A798-8053CE3E93FD}
const GUID adapter3_id = {0x645967a4, 0x1392, 0x4310, {0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd}};

std::string hresult_text(const char* call, HRESULT result)
{
    char text[80];
    // HRESULT is signed; the unsigned 32-bit step prints a failure as its usual eight digits, such
    // as 0x887A0002. Text beyond the buffer is cut off.
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", call,
                  static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    return text;
}

// Asks the adapter with this LUID about one segment group of this process.
bool query_segment_group(std::uint64_t luid, std::uint32_t node_index, DXGI_MEMORY_SEGMENT_GROUP group,
                         DXGI_QUERY_VIDEO_MEMORY_INFO& info, std::string& error)
{
    DxgiFactory factory;
    if (!factory.open(error))
        return false;
    for (UINT index = 0;; ++index) {
        Held<IDXGIAdapter1> adapter;
        if (factory.get()->EnumAdapters1(index, &adapter.pointer) == dxgi_not_found || adapter.pointer == nullptr) break;
        DXGI_ADAPTER_DESC1 description;
        ZeroMemory(&description, sizeof description);
        if (FAILED(adapter.pointer->GetDesc1(&description))) continue;
        if (adapter_luid(description) != luid) continue;

        Held<IDXGIAdapter3> adapter3;
        const HRESULT asked = adapter.pointer->QueryInterface(adapter3_id, reinterpret_cast<void**>(&adapter3.pointer));
        if (FAILED(asked) || adapter3.pointer == nullptr) {
            error = "the adapter keeps no account of video memory (IDXGIAdapter3 is missing)";
            return false;
        }
        ZeroMemory(&info, sizeof info);
        const HRESULT queried = adapter3.pointer->QueryVideoMemoryInfo(node_index, group, &info);
        if (FAILED(queried)) {
            error = hresult_text("QueryVideoMemoryInfo", queried);
            return false;
        }
        return true;
    }
    error = "no display adapter has the GPU's LUID";
    return false;
}

}  // namespace

bool query_video_memory_budget(std::uint64_t luid, std::uint32_t node_index, VideoMemoryBudget& budget,
                               std::string& error)
{
    DXGI_QUERY_VIDEO_MEMORY_INFO info;
    if (!query_segment_group(luid, node_index, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, info, error))
        return false;
    budget.budget = info.Budget;
    budget.current_usage = info.CurrentUsage;
    return true;
}

bool query_video_memory_usage(std::uint64_t luid, std::uint32_t node_index, VideoMemoryUsage& usage,
                              std::string& error)
{
    DXGI_QUERY_VIDEO_MEMORY_INFO local, non_local;
    if (!query_segment_group(luid, node_index, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, local, error) ||
        !query_segment_group(luid, node_index, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, non_local, error))
        return false;
    usage.local = local.CurrentUsage;
    usage.non_local = non_local.CurrentUsage;
    return true;
}

}  // namespace platform
