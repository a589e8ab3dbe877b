#include "platform/adapter_enumeration.h"

#include <windows.h>
#include <dxgi.h>

#include <cstdio>

#include "platform/dxgi_factory_win32.h"
#include "platform/text_conversion.h"

namespace platform {
namespace {

constexpr UINT software_adapter_flag = 2;

std::int32_t count_outputs(IDXGIAdapter1* adapter)
{
    std::int32_t count = 0;
    for (UINT index = 0;; ++index) {
        Held<IDXGIOutput> output;
        if (FAILED(adapter->EnumOutputs(index, &output.pointer)) || output.pointer == nullptr) break;
        ++count;
    }
    return count;
}

}  // namespace

bool list_display_adapters(const DisplayAdapterSource&, std::vector<DisplayAdapterInfo>& adapters,
                           std::string& error)
{
    adapters.clear();
    error.clear();
    DxgiFactory factory;
    if (!factory.open(error))
        return false;
    for (UINT index = 0;; ++index) {
        Held<IDXGIAdapter1> adapter;
        if (factory.get()->EnumAdapters1(index, &adapter.pointer) == dxgi_not_found || adapter.pointer == nullptr) break;
        DXGI_ADAPTER_DESC1 description;
        ZeroMemory(&description, sizeof description);
        if (FAILED(adapter.pointer->GetDesc1(&description))) continue;

        DisplayAdapterInfo info;
        std::size_t length = 0;
        const std::size_t capacity = sizeof description.Description / sizeof description.Description[0];
        while (length < capacity && description.Description[length] != L'\0') ++length;
        info.name = wide_to_narrow(std::wstring(description.Description, length), NarrowEncoding::Utf8);
        info.vendor_id = description.VendorId;
        info.device_id = description.DeviceId;
        info.dedicated_video_memory = description.DedicatedVideoMemory;
        info.dedicated_system_memory = description.DedicatedSystemMemory;
        info.shared_system_memory = description.SharedSystemMemory;
        info.is_software = (description.Flags & software_adapter_flag) != 0;
        info.luid = static_cast<std::uint64_t>(description.AdapterLuid.LowPart) |
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(description.AdapterLuid.HighPart)) << 32;
        info.has_luid = true;
        info.output_count = info.is_software ? 0 : count_outputs(adapter.pointer);
        adapters.push_back(std::move(info));
    }
    return true;
}

}  // namespace platform
