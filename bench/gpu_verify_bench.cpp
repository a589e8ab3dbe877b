// Sweep verify rate of the GPU path on the fake CUDA driver, against the
// device bandwidth that the fake models, beside the host path's rate
// against the modelled link. On a real card the same ratio says how close
// the kernels come to the memory's own speed. Each figure is the best pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/format.h"
#include "engine/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_backend.h"
#include "gpu/cuda_driver.h"
#include "platform/dynamic_library.h"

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
    if (!result.completed || result.passes.empty()) {
        error = "sweep did not complete: " + result.error;
        return false;
    }
    best = 0;
    for (const PassResult& pass : result.passes)
        best = std::max(best, pass.verify_seconds > 0 ? static_cast<double>(pass.bytes_verified) / pass.verify_seconds : 0);
    verified_on = result.verified_on;
    return true;
}

}  // namespace

int main()
{
    // The fake reads its settings from the file this variable names.
    const std::string settings_path = std::string(FAKES_DIR) + "/gpu_verify_bench.conf";
    std::ofstream(settings_path) << "device = Bench GPU | 0000:01:00.0 | " << 2 * buffer_bytes << "\n"
                                 << "device_bandwidth = " << static_cast<std::uint64_t>(device_bandwidth) << "\n"
                                 << "link_rate = " << static_cast<std::uint64_t>(link_rate) << "\n";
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
    return 0;
}
