// Sweep verify rate of the GPU path on the fake CUDA driver, against the
// device bandwidth that the fake models, beside the host path's rate
// against the modelled link. On a real card the same ratio says how close
// the kernels come to the memory's own speed. Each figure is the best pass.
// Then the verify kernel itself, run by the fake's PTX interpreter over
// clean memory and over garbage, timed by its duration model of a small
// card: how much memory full of wrong words slows a launch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>
#include <string>

#include "best_pass_rate.h"
#include "console/format.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/cuda_driver.h"
#include "platform/dynamic_library.h"
#include "gpu/launch_sizing.h"
#include "gpu/cuda/memory_kernels.h"
#include "ptx_interpreter.h"

namespace {

// The modelled rates stay below what the fake's host twins compute on a
// busy machine, so that the figure is the program's, not the twin's.
const std::uint64_t buffer_bytes = 256ull << 20;
const double device_bandwidth = 0.5 * (1ull << 30);
const double link_rate = 0.25 * (1ull << 30);

// Best verify rate over the passes of a few sweeps of one pattern.
bool best_verify_rate(const std::string& variant, double& best, std::string& verified_on, std::string& error)
{
    CudaDriver driver;
    driver.use_library_at(std::string(FAKES_DIR) + "/" + variant + "/" + platform::cuda_library_file_name());
    if (!driver.load(error)) return false;
    CudaMemoryBackend backend(driver, 0);
    if (!backend.allocate(buffer_bytes, error)) return false;
    SweepPlan plan = make_plan(test_profiles()[0], buffer_bytes, 0);
    plan.patterns = {{"checkerboard (0xAAAAAAAA)", Constant, 0xAAAAAAAAu, 0}};
    plan.sweeps = 5;
    const SweepResult result = SweepEngine(&backend, nullptr, {}).run_sweep(plan);
    verified_on = result.verified_on;
    return best_pass_rate(result, best, error);
}

// Global memory of one launch: the words and the kernel's counters and flags.
class LaunchMemory : public ptx::GlobalMemory {
public:
    explicit LaunchMemory(std::uint64_t words) : words_(words), scratch_(1024) {}
    bool load(std::uint64_t address, void* out, unsigned bytes) override
    {
        unsigned char* at = locate(address, bytes);
        if (at != nullptr) std::memcpy(out, at, bytes);
        return at != nullptr;
    }
    bool store(std::uint64_t address, const void* in, unsigned bytes) override
    {
        unsigned char* at = locate(address, bytes);
        if (at != nullptr) std::memcpy(at, in, bytes);
        return at != nullptr;
    }
    std::vector<std::uint32_t> words_;
    std::vector<std::uint64_t> scratch_;

private:
    unsigned char* locate(std::uint64_t address, unsigned bytes)
    {
        const auto w = reinterpret_cast<std::uint64_t>(words_.data());
        const auto s = reinterpret_cast<std::uint64_t>(scratch_.data());
        if (address >= w && address + bytes <= w + words_.size() * 4) return reinterpret_cast<unsigned char*>(address);
        if (address >= s && address + bytes <= s + scratch_.size() * 8) return reinterpret_cast<unsigned char*>(address);
        return nullptr;
    }
};

// Modelled seconds a GiB of one verify launch of `ptx` with the grid the
// launch sizing gives a card of `card.sm_count` SMs.
double seconds_per_gib(const std::string& ptx, bool garbage, const ptx::CardModel& card, std::uint64_t words)
{
    ptx::Module module;
    std::string error;
    if (!module.parse(ptx, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    LaunchMemory memory(words);
    std::uint32_t value = 0xAAAAAAAAu, mode = 0;
    for (std::uint64_t w = 0; w < words; ++w)
        memory.words_[w] = garbage ? static_cast<std::uint32_t>((w + 1) * 0x9E3779B97F4A7C15ull >> 32) : value;
    std::uint64_t base = reinterpret_cast<std::uint64_t>(memory.words_.data()), first = 0, count = words;
    std::uint64_t chunk = 1 << 18, counters = reinterpret_cast<std::uint64_t>(memory.scratch_.data());
    std::uint64_t flags = counters + verify_counter_count * 8;
    void* parameters[] = {&base, &first, &count, &mode, &value, &chunk, &counters, &flags};
    const unsigned grid = LaunchSizer(LaunchCard{card.sm_count, true}).blocks_for(words);
    ptx::LaunchCount launch;
    if (!module.run(verify_kernel_name, grid, LaunchSizer::block_threads, parameters, memory, launch, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return (card.seconds(launch) - card.launch_seconds) * static_cast<double>(1ull << 28) / static_cast<double>(words);
}

void kernel_figures()
{
    std::printf("\nverify kernel on the device model (interpreted; ms a GiB of one launch)\n");
    std::printf("%-34s %-10s %-10s %s\n", "card", "clean", "garbage", "clean/garbage");
    ptx::CardModel three;  // 3 SMs, 48 GB/s
    ptx::CardModel forty;
    forty.sm_count = 40;
    forty.bandwidth = 448e9;
    // 8 MiB: with the sizing's grid each lane counts about 300 words before
    // its warp adds them up (a larger launch spreads that work thinner).
    const std::uint64_t words = 1ull << 21;
    const std::string shipped(memory_kernels_ptx, memory_kernels_ptx_size);
    struct Row {
        const char* name;
        const ptx::CardModel* card;
    };
    for (const Row& row : {Row{"3 SMs, 1.4 GHz, 48 GB/s", &three}, Row{"40 SMs, 1.4 GHz, 448 GB/s", &forty}}) {
        const double clean = seconds_per_gib(shipped, false, *row.card, words);
        const double garbage = seconds_per_gib(shipped, true, *row.card, words);
        std::printf("%-34s %-10.1f %-10.1f %.2f\n", row.name, clean * 1e3, garbage * 1e3, clean / garbage);
    }
}

}  // namespace

int main()
{
    // The fake reads its settings from the file this variable names.
    const std::string settings_path = std::string(FAKES_DIR) + "/gpu_verify_bench.conf";
    std::ofstream(settings_path) << "device = Bench GPU | 0000:01:00.0 | " << 2 * buffer_bytes << "\n"
                                 << "device_bandwidth = " << static_cast<std::uint64_t>(device_bandwidth) << "\n"
                                 << "link_rate = " << static_cast<std::uint64_t>(link_rate) << "\n"
                                 << "kernels = twin\n";  // the program's overhead, not the interpreter's
    static std::string variable = "ORVALEN_FAKE_CUDA_CONFIG=" + settings_path;
    putenv(variable.data());

    std::printf("%-18s %-8s %-12s %-22s %s\n", "fake driver", "path", "verify", "modelled", "ratio");
    struct Row {
        const char* variant;
        const char* model;
        double modelled;
    };
    for (const Row& row : {Row{"cuda", "device bandwidth", device_bandwidth}, Row{"cuda-no-modules", "link", link_rate}}) {
        double best = 0;
        std::string verified_on, error;
        if (!best_verify_rate(row.variant, best, verified_on, error)) {
            std::fprintf(stderr, "%s: %s\n", row.variant, error.c_str());
            return 1;
        }
        std::printf("%-18s %-8s %-12s %-22s %.2f\n", row.variant, verified_on.c_str(), format_rate(best).c_str(),
                    (std::string(row.model) + " " + format_rate(row.modelled)).c_str(), best / row.modelled);
    }
    kernel_figures();
    return 0;
}
