#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/text_conversion.h"

namespace platform {

LibraryHandle open_system_library(const std::string& file_name)
{
    // System32 only: the application directory and the current directory are
    // where a planted DLL would sit.
    return LoadLibraryExW(utf8_to_wide(file_name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

LibraryHandle open_library_at(const std::string& path)
{
    std::wstring wide = utf8_to_wide(path);
    if (wide.empty()) return nullptr;
    // Its own dependencies come from its folder and System32, nothing else.
    return LoadLibraryExW(wide.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* find_symbol(LibraryHandle library, const char* name)
{
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(LibraryHandle library)
{
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

const char* cuda_library_file_name() { return "nvcuda.dll"; }
const char* nvml_library_file_name() { return "nvml.dll"; }
const char* vulkan_library_file_name() { return "vulkan-1.dll"; }
const char* nvml_fallback_path() { return "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"; }

}  // namespace platform
