// The wizard's shared state for one run, and the steps that work on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu/cuda_driver.h"
#include "gpu/display_adapters.h"
#include "gpu/nvml_telemetry.h"
#include "engine/mismatch_analysis.h"
#include "engine/telemetry_snapshot.h"
#include "wizard/not_tested.h"
#include "engine/test_patterns.h"

// The user's choices; owned by the main menu and kept across GPUs and runs.
struct TestSettings {
    std::int32_t profile = 1;   // index into the profile table
    std::int32_t percent = 90;  // share of free VRAM to test
    std::int32_t minutes = 10;  // heat-soak duration
    VerifyOn verify_on = VerifyOn::Auto;  // --verify of --run; the wizard keeps Auto
};

// What a test run hands back when it is one of several cards tested at
// once: the caller owns the stop flag and the JSON document.
struct CardRunRecord {
    std::string json;         // the card's JSON report; empty when no sweep ran
    std::string result_line;  // the RESULT line its log got
    std::string report_page;  // empty when none was written
    NotTested refusal = NotTested::NoGpu;  // why no sweep ran
};

// Smallest free VRAM (and smallest allocation) worth a test: 128 MiB.
constexpr std::uint64_t minimum_test_bytes = 134217728ULL;

class WizardSession {
public:
    // `demo`: the simulated bench and simulated memory instead of the real GPUs.
    // `json_path`: where each test run writes its JSON report; empty for none.
    explicit WizardSession(bool demo, std::string json_path = std::string())
        : demo(demo), json_path(std::move(json_path))
    {
    }
    ~WizardSession();
    WizardSession(const WizardSession&) = delete;
    WizardSession& operator=(const WizardSession&) = delete;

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

    // Step 2: the chosen GPU index, -1 when the user cancels, or
    // all_secondary_gpus (offered when two or more drive no display).
    static constexpr int all_secondary_gpus = -2;
    int select_gpu();
    // The GPUs that drive no display, in index order.
    std::vector<int> secondary_gpus() const;

    // Free and total VRAM of GPU `index` as a test would find them now.
    bool measure_gpu(int index, std::uint64_t& free_vram, std::uint64_t& total_vram, std::string& error);

    // The free VRAM a test may take on GPU `index`: the driver's figure, or
    // Windows' video memory budget for this program on the GPU's adapter
    // when that is lower (vram_budget.cpp); `budget_lower` says which.
    std::uint64_t usable_free_vram(int index, std::uint64_t driver_free, bool& budget_lower) const;

    // Step 3 without a question: the GPU's memory and health. False, with the
    // reason printed, when the GPU cannot be queried or has too little free VRAM.
    bool show_gpu_status(int index, std::uint64_t& free_vram);

    // The "[7/7] Ready to start" summary of what a test would do.
    void print_ready_summary(int index, const TestSettings& settings, std::uint64_t free_vram) const;

    // Steps 3 to 6 and the summary; true when the user said to start.
    bool review_gpu(int index, TestSettings& settings);

    // Step 7: the verdict when a sweep ran and was reported; none when no
    // sweep ran. Writes the JSON report too when the session has a path.
    // With `record` (a card tested beside others, on its own thread) the
    // stop flag is left to the caller, the JSON report goes to the record
    // and nothing of the session is changed.
    std::optional<Verdict> run_test(int index, const TestSettings& settings, CardRunRecord* record = nullptr);
    void take_snapshot(int index, TelemetrySnapshot& snapshot);

    // Unloads both libraries and empties the device lists before a re-scan.
    void unload_for_rescan();

    const bool demo;
    const std::string json_path;
    // Where each test run writes its printable page; empty: beside the log.
    std::string html_path;
    // The page of the last test run; empty when none was written.
    std::string last_report_page;
    CudaDriver cuda;
    NvmlTelemetry nvml;
    std::vector<CudaDevice> devices;
    std::vector<TelemetrySnapshot> telemetry;
    std::vector<DisplayAdapter> adapters;
    // Where step 1 looks for adapters; tests point it at a fixture tree.
    platform::DisplayAdapterSource adapter_source;
    // The bench checklist holds for the GPU it was confirmed for only.
    bool checklist_confirmed = false;
    CudaDevice checklist_gpu;
    // Why the last show_gpu_status or run_test stopped before a sweep.
    NotTested refusal = NotTested::NoGpu;
};
