/*
 * Lists the display adapters through a DxgiFactory opened for this one call and closed on return.
 * each_adapter feeds a lambda that copies each readable description into a DisplayAdapterInfo.
 * False comes back only when the factory cannot be opened; finding no adapter gives true with an
 * empty list.
 */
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
    // Each pass's Held releases its output before the next index is asked for, so counting leaves
    // no reference behind.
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
    factory.each_adapter([&](IDXGIAdapter1* adapter, const DXGI_ADAPTER_DESC1& description) {
        DisplayAdapterInfo info;
        std::size_t length = 0;
        // The length is bounded by the array as well as by the null, so a name that fills the
        // whole array is not read past its end.
        const std::size_t capacity = sizeof description.Description / sizeof description.Description[0];
        while (length < capacity && description.Description[length] != L'\0') ++length;
        info.name = wide_to_narrow(std::wstring(description.Description, length), NarrowEncoding::Utf8);
        info.vendor_id = description.VendorId;
        info.device_id = description.DeviceId;
        info.dedicated_video_memory = description.DedicatedVideoMemory;
        info.dedicated_system_memory = description.DedicatedSystemMemory;
        info.shared_system_memory = description.SharedSystemMemory;
        info.is_software = (description.Flags & software_adapter_flag) != 0;
        info.luid = adapter_luid(description);
        info.has_luid = true;
        // Software adapters get 0 without being asked for outputs.
        info.output_count = info.is_software ? 0 : count_outputs(adapter);
        adapters.push_back(std::move(info));
        return true;
    });
    return true;
}

}  // namespace platform
