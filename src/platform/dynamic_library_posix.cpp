#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle open_system_library(const std::string& file_name)
{
    return dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle open_library_at(const std::string& path)
{
    // A name with a slash is taken as a path by dlopen, never searched.
    if (path.find('/') == std::string::npos) return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(LibraryHandle library, const char* name)
{
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void close_library(LibraryHandle library)
{
    if (library != nullptr) dlclose(library);
}

const char* cuda_library_file_name() { return "libcuda.so.1"; }
const char* nvml_library_file_name() { return "libnvidia-ml.so.1"; }
const char* vulkan_library_file_name() { return "libvulkan.so.1"; }
const char* nvml_fallback_path() { return ""; }

}  // namespace platform
