// The GPUs of this machine as one run finds them: the loaded CUDA driver
// and NVML, the device, telemetry and adapter lists, and what a run may ask
// of them without a question. The wizard's session and --run both hold one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/output_sink.h"
#include "engine/memory_backend.h"
#include "engine/mismatch_analysis.h"
#include "engine/telemetry_snapshot.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_driver.h"
#include "gpu/display_adapters.h"
#include "gpu/nvml_telemetry.h"
#include "report/job_facts.h"
#include "run/not_tested.h"
#include "run/test_size.h"

// The user's choices; owned by the main menu and kept across GPUs and runs.
struct TestSettings {
    std::int32_t profile = 1;   // index into the profile table
    std::int32_t percent = 90;  // share of free VRAM to test
    std::int32_t minutes = 10;  // heat-soak duration
    VerifyOn verify_on = VerifyOn::Auto;  // --verify of --run; the wizard keeps Auto
    JobFacts job;  // the shop's job, from the command line and the shop file
};

class Bench {
public:
    // `demo`: the simulated bench and simulated memory instead of the real GPUs.
    explicit Bench(bool demo) : demo(demo) {}
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Step 1: lists adapters, loads the driver and NVML, fills the lists.
    // True when at least one GPU can be tested (always in demo mode).
    bool check_environment();
    void print_adapter_table() const;

    // Replaces the three lists with the simulated bench.
    void load_demo_inventory();

    // Monitors of the adapter matching GPU `index` by name; -1 when none.
    int display_outputs(int index) const;
    // NVML's display state first, then the adapter that sits where the GPU
    // sits (or, failing that, has its name).
    DisplayState display_state(int index) const;
    // "yes", "no" or "unknown", as display_state.
    std::string display_state_text(int index) const;
    // The GPUs that drive no display, in index order.
    std::vector<int> secondary_gpus() const;

    // Free and total VRAM of GPU `index` as a test would find them now.
    bool measure_gpu(int index, std::uint64_t& free_vram, std::uint64_t& total_vram, std::string& error) const;

    // The free VRAM a test may take on GPU `index`: the driver's figure, or
    // Windows' video memory budget for this program on the GPU's adapter
    // when that is lower (vram_budget.cpp); `budget_lower` says which.
    std::uint64_t usable_free_vram(int index, std::uint64_t driver_free, bool& budget_lower) const;

    // Step 3 without a question: the GPU's memory and health. False, with the
    // reason printed and in `refused`, when the GPU cannot be queried or has
    // too little free VRAM.
    bool show_gpu_status(int index, std::uint64_t& free_vram, NotTested& refused, OutputSink& out) const;

    // The "[7/7] Ready to start" summary of what a test would do.
    void print_ready_summary(int index, const TestSettings& settings, std::uint64_t free_vram, OutputSink& out) const;

    void take_snapshot(int index, TelemetrySnapshot& snapshot) const;

    // Unloads both libraries and empties the device lists before a re-scan.
    void unload_for_rescan();

    const bool demo;
    CudaDriver cuda;
    NvmlTelemetry nvml;
    std::vector<CudaDevice> devices;
    std::vector<TelemetrySnapshot> telemetry;
    std::vector<DisplayAdapter> adapters;
    // Where step 1 looks for adapters; tests point it at a fixture tree.
    platform::DisplayAdapterSource adapter_source;
    // The memory a demo card's test runs on: clean simulated memory, unless
    // a test hands a card memory of its own.
    std::function<std::unique_ptr<MemoryBackend>(int index)> demo_memory;
};
