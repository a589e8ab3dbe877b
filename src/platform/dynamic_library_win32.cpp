#include "platform/dynamic_library.h"

#include <windows.h>

namespace platform {
namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace

LibraryHandle open_system_library(const std::string& file_name)
{
    // System32 only: the application directory and the current directory are
    // where a planted DLL would sit.
    return LoadLibraryExW(widen(file_name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

LibraryHandle open_library_at(const std::string& path)
{
    std::wstring wide = widen(path);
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
const char* nvml_fallback_path() { return "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"; }

}  // namespace platform
