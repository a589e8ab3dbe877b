// DXGI as the program opens it for each question: dxgi.dll from the system
// folder only, and a factory; both are released on every way out.
#pragma once

#include <windows.h>
#include <dxgi.h>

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

class DxgiFactory {
public:
    DxgiFactory() = default;
    DxgiFactory(const DxgiFactory&) = delete;
    DxgiFactory& operator=(const DxgiFactory&) = delete;
    ~DxgiFactory();

    // False with a one-line reason when dxgi.dll or its factory cannot be had.
    bool open(std::string& error);
    IDXGIFactory1* get() const { return factory_; }

private:
    HMODULE module_ = nullptr;
    IDXGIFactory1* factory_ = nullptr;
};

}  // namespace platform
