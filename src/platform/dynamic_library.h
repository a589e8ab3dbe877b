// Run-time loading of shared libraries and lookup of their exports.
#pragma once

#include <string>

namespace platform {

// A loaded library; the handle is opaque outside platform/.
using LibraryHandle = void*;

// Opens a library by file name from the system's own library location only.
// Windows: the system directory (never the current or the executable's
// folder, so a DLL dropped beside a downloaded program is not run).
// POSIX: the dynamic loader's standard search. Null on failure.
LibraryHandle open_system_library(const std::string& file_name);

// Opens a library by its full path. Null on failure.
LibraryHandle open_library_at(const std::string& path);

// Address of an exported symbol, or null when it is not exported.
void* find_symbol(LibraryHandle library, const char* name);

// Harmless with null.
void close_library(LibraryHandle library);

// File names of the vendor libraries on this system, as the loaders and
// their messages name them.
const char* cuda_library_file_name();    // nvcuda.dll / libcuda.so.1
const char* nvml_library_file_name();    // nvml.dll / libnvidia-ml.so.1
const char* vulkan_library_file_name();  // vulkan-1.dll / libvulkan.so.1
// Where older driver installs keep NVML outside the system directory;
// empty where there is no such place.
const char* nvml_fallback_path();

}  // namespace platform
