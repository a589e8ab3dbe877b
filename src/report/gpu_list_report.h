// What --list found, for scripts: JSON and CSV, sizes in bytes.
// docs/json-report.md describes both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedGpu {
    std::int32_t index = 0;
    std::string bus_id;
    std::string uuid;  // empty: not known
    std::string name;
    std::string listed_name;  // as the tables show it: a Vulkan card's marked so
    std::string api = "cuda";  // "cuda" or "vulkan": what would test it
    bool software = false;     // a software Vulkan device (the CPU)
    std::uint64_t total_bytes = 0;
    bool free_known = false;
    std::uint64_t free_bytes = 0;
    std::string drives_display;  // "yes", "no" or "unknown"
    bool recommended = false;
};

struct GpuList {
    bool demo = false;
    std::string reason;          // "no_driver" or "no_gpu" when none is usable; else empty
    std::string recommendation;  // why the recommended GPU is the one; empty without GPUs
    std::vector<ListedGpu> gpus;
};

std::string render_gpu_list_json(const GpuList& list);

// A header row, then one row per GPU; an unknown figure is an empty field.
std::string render_gpu_list_csv(const GpuList& list);
