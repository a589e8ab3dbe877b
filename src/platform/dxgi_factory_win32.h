// DXGI as the program opens it for each question: dxgi.dll from the system
// folder only, and a factory; both are released on every way out.
#pragma once

#include <windows.h>
#include <dxgi.h>

#include <cstdint>
#include <string>

namespace platform {

constexpr HRESULT dxgi_not_found = static_cast<HRESULT>(0x887A0002);

// Releases a COM interface on every way out.
template <typename T>
struct Held {
    T* pointer = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (pointer != nullptr) pointer->Release();
    }
};

// The adapter's LUID as one number, as CUDA gives it.
inline std::uint64_t adapter_luid(const DXGI_ADAPTER_DESC1& description)
{
    return static_cast<std::uint64_t>(description.AdapterLuid.LowPart) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(description.AdapterLuid.HighPart)) << 32;
}

class DxgiFactory {
public:
    DxgiFactory() = default;
    DxgiFactory(const DxgiFactory&) = delete;
    DxgiFactory& operator=(const DxgiFactory&) = delete;
    ~DxgiFactory();

    // False with a one-line reason when dxgi.dll or its factory cannot be had.
    bool open(std::string& error);
    IDXGIFactory1* get() const { return factory_; }

    // Calls visit(adapter, description) for each adapter whose description
    // can be read, until visit returns false.
    template <typename Visit>
    void each_adapter(Visit visit) const
    {
        for (UINT index = 0;; ++index) {
            Held<IDXGIAdapter1> adapter;
            if (factory_->EnumAdapters1(index, &adapter.pointer) == dxgi_not_found || adapter.pointer == nullptr) return;
            DXGI_ADAPTER_DESC1 description;
            ZeroMemory(&description, sizeof description);
            if (FAILED(adapter.pointer->GetDesc1(&description))) continue;
            if (!visit(adapter.pointer, description)) return;
        }
    }

private:
    HMODULE module_ = nullptr;
    IDXGIFactory1* factory_ = nullptr;
};

}  // namespace platform
