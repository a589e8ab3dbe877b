/*
 * Opens and closes DXGI for a DxgiFactory. open() loads the library, finds the creating function
 * and makes the factory, stopping at the first step that fails; whatever was acquired by then
 * stays in the members for the destructor to release.
 */
#include "platform/dxgi_factory_win32.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID riid, void** factory);

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
const GUID factory1_id = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

}  // namespace

// Each member is tested on its own, since open() may have failed with the library loaded but no
// factory.
DxgiFactory::~DxgiFactory()
{
    // The factory goes before the library that holds its code.
    if (factory_ != nullptr) factory_->Release();
    if (module_ != nullptr) FreeLibrary(module_);
}

bool DxgiFactory::open(std::string& error)
{
    module_ = LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) {
        error = "dxgi.dll could not be loaded";
        return false;
    }
    auto create_factory =
        reinterpret_cast<CreateFactoryFn>(reinterpret_cast<void*>(GetProcAddress(module_, "CreateDXGIFactory1")));
    if (create_factory == nullptr) {
        error = "dxgi.dll does not export CreateDXGIFactory1";
        return false;
    }
    const HRESULT result = create_factory(factory1_id, reinterpret_cast<void**>(&factory_));
    if (FAILED(result) || factory_ == nullptr) {
        // Keeps the destructor from calling Release on a pointer left by a failed call.
        factory_ = nullptr;
        char text[48];
        std::snprintf(text, sizeof text, "CreateDXGIFactory1 failed (0x%08lX)",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
        error = text;
        return false;
    }
    return true;
}

}  // namespace platform
