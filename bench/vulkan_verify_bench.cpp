// The Vulkan path's verify rates on the machine's own Vulkan device (Mesa's
// lavapipe where there is no GPU), each against what bounds it, measured in
// one run: the GPU verify against a device copy of the same bytes
// (vkCmdCopyBuffer, the replication), and the host path's read-back verify
// against the read-back alone (the staging copies and nothing else). Each
// figure is the best of a few tries.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "best_pass_rate.h"
#include "console/format.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"
#include "gpu/vulkan/vulkan_backend.h"
#include "gpu/vulkan/vulkan_devices.h"
#include "gpu/vulkan/vulkan_instance.h"
#include "gpu/vulkan/vulkan_loader.h"

namespace {

const std::uint64_t buffer_bytes = 256ull << 20;
const int tries = 5;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best verify rate of one pattern's passes, verified where `verify_on` says.
bool best_verify_rate(MemoryBackend& backend, VerifyOn verify_on, double& best, std::string& error)
{
    SweepPlan plan = make_plan(test_profiles()[0], backend.size(), 0);
    plan.patterns = {{"checkerboard (0xAAAAAAAA)", Constant, 0xAAAAAAAAu, 0}};
    plan.sweeps = tries;
    plan.verify_on = verify_on;
    return best_pass_rate(SweepEngine(&backend, nullptr, {}).run_sweep(plan), best, error);
}

// Bytes copied per second by the device: the upper half onto the lower.
bool best_copy_rate(MemoryBackend& backend, double& best, std::string& error)
{
    best = 0;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!backend.replicate(error)) return false;
        best = std::max(best, static_cast<double>(backend.size() / 2) / seconds_since(start));
    }
    return true;
}

// Bytes read back to the host per second, in the sweep's chunks.
bool best_read_rate(MemoryBackend& backend, double& best, std::string& error)
{
    const std::uint64_t chunk = 4ull << 20;
    std::vector<unsigned char> host(chunk);
    best = 0;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t offset = 0; offset < backend.size(); offset += chunk)
            if (!backend.read(offset, host.data(), std::min(chunk, backend.size() - offset), error)) return false;
        best = std::max(best, static_cast<double>(backend.size()) / seconds_since(start));
    }
    return true;
}

void print_row(const char* what, double rate, const char* against, double bound)
{
    std::printf("%-22s %-12s %-26s %.2f\n", what, format_rate(rate).c_str(),
                (std::string(against) + " " + format_rate(bound)).c_str(), rate / bound);
}

}  // namespace

int main()
{
    VulkanLoader loader;
    VulkanInstance instance(loader);
    std::vector<VulkanDeviceInfo> devices;
    std::string error;
    if (!loader.load(error) || !instance.create(VulkanInstanceOptions{}, error) ||
        !list_vulkan_devices(instance, devices, error)) {
        std::fprintf(stderr, "no Vulkan: %s\n", error.c_str());
        return 1;
    }
    const auto usable = std::find_if(devices.begin(), devices.end(), [](const VulkanDeviceInfo& d) { return d.usable; });
    if (usable == devices.end()) {
        std::fprintf(stderr, "no Vulkan 1.1 device\n");
        return 1;
    }
    VulkanMemoryBackend backend(instance, *usable);
    double gpu = 0, copy = 0, host = 0, read = 0;
    const bool measured = backend.allocate(buffer_bytes, error) && best_verify_rate(backend, VerifyOn::Gpu, gpu, error) &&
                          best_copy_rate(backend, copy, error) && best_verify_rate(backend, VerifyOn::Host, host, error) &&
                          best_read_rate(backend, read, error);
    if (!measured) {
        std::fprintf(stderr, "%s: %s\n", usable->name.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s, %s, %s buffer\n", usable->name.c_str(), vulkan_driver_text(*usable).c_str(),
                format_bytes(buffer_bytes).c_str());
    std::printf("%-22s %-12s %-26s %s\n", "path", "verify", "against", "ratio");
    print_row("GPU verify", gpu, "device copy", copy);
    print_row("host read-back verify", host, "read-back alone", read);
    return 0;
}
