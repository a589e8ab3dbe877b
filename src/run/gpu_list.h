// --list: what the selection step would offer, as a table for people or as
// JSON or CSV for scripts. It never reads standard input.
#pragma once

#include <string>

#include "report/gpu_list_report.h"
#include "run/bench.h"

struct ListOptions {
    bool demo = false;
    std::string json_path;  // "-": standard output; empty: no JSON
    bool csv = false;       // CSV on standard output
    GpuReach reach;         // --api and --allow-software
};

// status_pass, or status_nothing_tested when no GPU is usable (the JSON
// report is still written, with its reason and no GPUs).
int list_gpus(const ListOptions& options);

// The legend under the table: why the recommended GPU is the one, and
// whether --run would take it without --allow-display. `nvml_free` says
// NVML reported no display on it; `display` is its display state text.
std::string recommendation_text(bool nvml_free, int gpu_count, const std::string& display);
