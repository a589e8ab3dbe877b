// GPU UUIDs: CUDA gives sixteen bytes, NVML a text such as
// "GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4a5b" ("MIG-..." for a MIG instance).
#pragma once

#include <string>

// The sixteen bytes in NVML's spelling, with the "GPU-" prefix.
std::string format_gpu_uuid(const unsigned char bytes[16]);

// True when both texts carry the same sixteen bytes, whatever their prefix
// ("GPU-", "MIG-" or none) and letter case; an empty or malformed text
// matches none.
bool same_uuid(const std::string& first, const std::string& second);
