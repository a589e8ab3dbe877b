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
#include "gpu/cuda/cuda_driver.h"
#include "gpu/system/display_adapters.h"
#include "gpu/nvml/nvml_telemetry.h"
#include "gpu/system/wddm_telemetry.h"
#include "report/job_facts.h"
#include "run/not_tested.h"
#include "run/tested_size.h"

struct VulkanBench;
struct VulkanDeviceInfo;

// Which API tests a card.
enum class GpuApi { Cuda, Vulkan };
// --api: CUDA for NVIDIA cards and Vulkan for the rest (auto), or one API
// for every card.
enum class ApiChoice { Auto, Cuda, Vulkan };

// Which cards a run may reach.
struct GpuReach {
    ApiChoice api = ApiChoice::Auto;
    // Lists a software Vulkan device (lavapipe, SwiftShader): a CPU posing
    // as a GPU, never recommended.
    bool allow_software = false;
};

// Where a card's telemetry came from when NVML did not know it.
struct SystemTelemetryNote {
    std::string source;   // "the kernel's files", "Windows' adapter performance data"
    std::string missing;  // the figures it did not give, e.g. "fan, ECC counts"
    std::string reason;   // why nothing was read; empty when something was
};

// How the bench reaches one of its cards.
struct CardRoute {
    GpuApi api = GpuApi::Cuda;
    int vulkan = -1;  // the device in the Vulkan list; -1 for a CUDA card
};

// The user's choices; owned by the main menu and kept across GPUs and runs.
struct TestSettings {
    std::int32_t profile = 1;   // index into the profile table
    std::int32_t percent = 90;  // share of free VRAM to test
    std::int32_t minutes = 10;  // heat-soak duration
    VerifyOn verify_on = VerifyOn::Auto;  // --verify of --run; the wizard keeps Auto
    // --keep-going: run the whole plan whatever it finds, instead of ending
    // with the sweep of the first failing pass.
    bool keep_going = false;
    JobFacts job;  // the shop's job, from the command line and the shop file
};

class Bench {
public:
    // `demo`: the simulated bench and simulated memory instead of the real GPUs.
    explicit Bench(bool demo) : demo(demo) {}
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Step 1: lists adapters, loads the driver, NVML and Vulkan as `reach`
    // asks, fills the lists.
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
    // A card NVML does not know: its telemetry from the system itself, the
    // kernel's files on Linux, the adapter's performance data on Windows.
    // False when there is none, with `note.reason` saying why.
    bool read_system_telemetry(int index, TelemetrySnapshot& snapshot, SystemTelemetryNote& note) const;
    // Whether the sampler and the snapshots read the system, not NVML.
    bool uses_system_telemetry(int index) const;

    // The API that tests GPU `index`, and its Vulkan device (null for a
    // CUDA card).
    GpuApi api_of(int index) const;
    const VulkanDeviceInfo* vulkan_device(int index) const;
    bool is_software(int index) const;
    // The name as the GPU tables show it: a Vulkan card's marked so.
    std::string listed_name(int index) const;
    // The card a run takes when none is named; -1 when there is none but
    // a software device.
    int recommended() const;
    // The driver of the API asked for loaded: CUDA's, or with --api vulkan
    // the Vulkan loader. Without a card, it tells no GPU from no driver.
    bool driver_loaded() const;
    // The GPUs that are no software device.
    int hardware_count() const;

    // Unloads both libraries and empties the device lists before a re-scan.
    void unload_for_rescan();

    const bool demo;
    CudaDriver cuda;
    NvmlTelemetry nvml;
    // Windows' own figures of every adapter; loaded by step 1 on Windows.
    WddmTelemetry wddm;
    GpuReach reach;
    // Every card once, whichever API tests it: CUDA's first, in its order,
    // then those only Vulkan reaches; `routes` says which is which.
    std::vector<CudaDevice> devices;
    std::vector<CardRoute> routes;
    // The process's Vulkan loader and devices; null when step 1 did not ask.
    VulkanBench* vulkan = nullptr;
    std::vector<TelemetrySnapshot> telemetry;
    std::vector<DisplayAdapter> adapters;
    // Where step 1 looks for adapters; tests point it at a fixture tree.
    platform::DisplayAdapterSource adapter_source;
    // The memory a demo card's test runs on: clean simulated memory, unless
    // a test hands a card memory of its own.
    std::function<std::unique_ptr<MemoryBackend>(int index)> demo_memory;

private:
    // Appends the cards only Vulkan reaches (as `reach` allows); their count.
    int add_vulkan_cards();
    bool measure_vulkan_card(int index, std::uint64_t& free_vram, std::uint64_t& total_vram,
                             std::string& error) const;
};
