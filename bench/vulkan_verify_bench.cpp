// The Vulkan path's verify rates on the machine's own Vulkan device (Mesa's
// lavapipe where there is no GPU), each against what bounds it, measured in
// one run; each figure is the best of a few tries.
// - The GPU verify reads every byte once, so it can go no faster than the
//   device reads its memory: the bound is a device copy (vkCmdCopyBuffer,
//   the replication) counted as the bytes it reads plus those it writes.
//   The ratio's ceiling is 1 (a copy that writes more slowly than it reads
//   puts the bound a little low, and the ratio a little above 1).
// - The host path's verify reads back through the same lent staging
//   buffers, two of them overlapped, as the sweep does, and compares on the
//   host meanwhile: the bound is that read-back alone, in the same chunks.
//   The ratio's ceiling is 1 (the comparison wholly hidden behind the
//   copies).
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

// Bytes the device moves per second in a copy of the upper half onto the
// lower: each byte is read and written, so twice the bytes copied.
bool best_copy_traffic(MemoryBackend& backend, double& best, std::string& error)
{
    best = 0;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!backend.replicate(error)) return false;
        best = std::max(best, 2.0 * static_cast<double>(backend.size() / 2) / seconds_since(start));
    }
    return true;
}

// Bytes read back per second through the lent staging buffers, two reads
// in flight as the host verify has them, and nothing compared.
bool best_staged_read_rate(MemoryBackend& backend, std::uint64_t chunk, double& best, std::string& error)
{
    std::vector<void*> buffers;
    std::string note;
    if (!backend.open_read_buffers(chunk, 2, buffers, note)) {
        error = "no read buffers: " + note;
        return false;
    }
    best = 0;
    const std::uint64_t size = backend.size();
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bool read = backend.start_read(0, buffers[0], std::min(chunk, size), error);
        for (std::uint64_t k = 0, offset = 0; read && offset < size; ++k, offset += chunk) {
            if (offset + chunk < size)
                read = backend.start_read(offset + chunk, buffers[(k + 1) % 2], std::min(chunk, size - offset - chunk),
                                          error);
            read = read && backend.wait_read(buffers[k % 2], error);
        }
        if (!read) {
            backend.close_read_buffers();
            return false;
        }
        best = std::max(best, static_cast<double>(size) / seconds_since(start));
    }
    backend.close_read_buffers();
    return true;
}

void print_row(const char* what, double rate, const char* against, double bound)
{
    std::printf("%-22s %-12s %-32s %.2f\n", what, format_rate(rate).c_str(),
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
    const std::uint64_t chunk = make_plan(test_profiles()[0], buffer_bytes, 0).chunk_bytes;
    const bool measured = backend.allocate(buffer_bytes, error) && best_verify_rate(backend, VerifyOn::Gpu, gpu, error) &&
                          best_copy_traffic(backend, copy, error) &&
                          best_verify_rate(backend, VerifyOn::Host, host, error) &&
                          best_staged_read_rate(backend, chunk, read, error);
    if (!measured) {
        std::fprintf(stderr, "%s: %s\n", usable->name.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s, %s, %s buffer\n", usable->name.c_str(), vulkan_driver_text(*usable).c_str(),
                format_bytes(buffer_bytes).c_str());
    std::printf("%-22s %-12s %-32s %s\n", "path", "verify", "against", "ratio");
    print_row("GPU verify", gpu, "copy, read+written", copy);
    print_row("host read-back verify", host, "staged read alone", read);
    std::printf("each ratio's ceiling is 1: a verify reads its bytes once, at most as fast as the bound reads\n");
    return 0;
}
