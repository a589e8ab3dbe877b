/*
 * Lists the display adapters by loading dxgi.dll, looking up its factory function at run time and
 * walking the adapters by index. Small holder structs own the library and each COM interface, so
 * every early return cleans up. The order of their declarations matters, as destructors run in
 * reverse and the interfaces' code lives in the library.
 */
#include "platform/display_adapters.h"

#include <windows.h>
#include <dxgi.h>

#include <cstdio>

#include "platform/text_conversion.h"

namespace platform {
namespace {

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID riid, void** factory);

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
const GUID factory1_id = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

// EnumAdapters1 returns this once the index is past the last adapter, which is how the loop below
// ends.
constexpr HRESULT not_found = static_cast<HRESULT>(0x887A0002);
constexpr UINT software_adapter_flag = 2;

// Releases a COM interface on every way out.
template <typename T>
struct Held {
    // Starts null, so a call that fails without writing a pointer leaves the destructor nothing to
    // release.
    T* pointer = nullptr;
    ~Held()
    {
        if (pointer != nullptr) pointer->Release();
    }
};

// Must outlive every interface obtained from the library, since Release runs code inside it.
struct HeldLibrary {
    HMODULE module = nullptr;
    ~HeldLibrary()
    {
        if (module != nullptr) FreeLibrary(module);
    }
};

std::int32_t count_outputs(IDXGIAdapter1* adapter)
{
    std::int32_t count = 0;
    for (UINT index = 0;; ++index) {
        // Declared inside the loop, so that each output is released before the next is requested.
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
    HeldLibrary library;
    library.module = LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library.module == nullptr) {
        error = "dxgi.dll could not be loaded";
        return false;
    }
    auto create_factory =
        reinterpret_cast<CreateFactoryFn>(reinterpret_cast<void*>(GetProcAddress(library.module, "CreateDXGIFactory1")));
    if (create_factory == nullptr) {
        error = "dxgi.dll does not export CreateDXGIFactory1";
        return false;
    }
    // Declared before the factory so that the factory is released first.
    Held<IDXGIFactory1> factory;
    // The id must name the same interface as the pointer's type, because the result comes back
    // through an untyped void**.
    HRESULT result = create_factory(factory1_id, reinterpret_cast<void**>(&factory.pointer));
    if (FAILED(result) || factory.pointer == nullptr) {
        // The message takes 38 characters and its null, so 48 are enough.
        char text[48];
        std::snprintf(text, sizeof text, "CreateDXGIFactory1 failed (0x%08lX)",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
        error = text;
        return false;
    }
    for (UINT index = 0;; ++index) {
        Held<IDXGIAdapter1> adapter;
        if (factory.pointer->EnumAdapters1(index, &adapter.pointer) == not_found || adapter.pointer == nullptr) break;
        DXGI_ADAPTER_DESC1 description;
        ZeroMemory(&description, sizeof description);
        // An adapter whose description cannot be read is left out and the walk goes on; continue
        // still releases it.
        if (FAILED(adapter.pointer->GetDesc1(&description))) continue;

        DisplayAdapterInfo info;
        std::size_t length = 0;
        // Counted in characters, not bytes; the bound also covers a name with no terminating null.
        const std::size_t capacity = sizeof description.Description / sizeof description.Description[0];
        while (length < capacity && description.Description[length] != L'\0') ++length;
        info.name = wide_to_narrow(std::wstring(description.Description, length), NarrowEncoding::Utf8);
        info.vendor_id = description.VendorId;
        info.device_id = description.DeviceId;
        info.dedicated_video_memory = description.DedicatedVideoMemory;
        info.dedicated_system_memory = description.DedicatedSystemMemory;
        info.shared_system_memory = description.SharedSystemMemory;
        info.is_software = (description.Flags & software_adapter_flag) != 0;
        // The high part fills the upper 32 bits: HighPart 1 and LowPart 0x2345 give 0x100002345.
        // The shift binds tighter than the |, so only the high part is moved.
        info.luid = static_cast<std::uint64_t>(description.AdapterLuid.LowPart) |
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(description.AdapterLuid.HighPart)) << 32;
        info.has_luid = true;
        // A software adapter is given 0 outputs without being asked.
        info.output_count = info.is_software ? 0 : count_outputs(adapter.pointer);
        adapters.push_back(std::move(info));
    }
    return true;
}

}  // namespace platform
