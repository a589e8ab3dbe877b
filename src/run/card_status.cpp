// Step 3 without its questions, and the "[7/7] Ready to start" summary:
// what the wizard and --run show of a card before its test.
#include <string>

#include "console/console.h"
#include "report/identity_fields.h"
#include "engine/memory_health.h"
#include "engine/test_patterns.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/card_identity.h"
#include "gpu/device_uuid.h"
#include "gpu/vulkan/vulkan_pairing.h"
#include "platform/system_family.h"
#include "run/bench.h"
#include "run/run_steps.h"
#include "run/tested_size.h"

namespace {

// "3 corrected", or "corrected not available" when that counter was not read.
std::string ecc_count(bool read, std::uint64_t count, const char* kind)
{
    return read ? format_text("%llu %s", static_cast<unsigned long long>(count), kind)
                : std::string(kind) + " not available";
}

void print_telemetry_fields(const TelemetrySnapshot& snapshot, OutputSink& out)
{
    if (snapshot.has_temperature) out.field("Temperature", format_text("%u C", static_cast<unsigned>(snapshot.temperature_c)));
    if (snapshot.has_fan) out.field("Fan", format_text("%u%%", static_cast<unsigned>(snapshot.fan_percent)));
    if (snapshot.has_memory_clock) {
        std::string clock = format_text("%u MHz", static_cast<unsigned>(snapshot.memory_clock_mhz));
        if (snapshot.has_memory_clock_max)
            clock += format_text(" (top %u MHz)", static_cast<unsigned>(snapshot.memory_clock_max_mhz));
        out.field("Memory clock", clock);
    }
    if (snapshot.has_power_share) {
        out.field("Power", format_text("%u.%u%% (a share, as Windows gives it: not watts)",
                                       snapshot.power_share_permille / 10, snapshot.power_share_permille % 10));
    }
    if (snapshot.has_pcie_link) {
        out.field("PCIe link", format_text("Gen%u x%u", static_cast<unsigned>(snapshot.pcie_generation),
                                             static_cast<unsigned>(snapshot.pcie_width)));
    }
    if (snapshot.has_ecc_corrected || snapshot.has_ecc_uncorrected) {
        out.field("ECC errors (session)",
                    ecc_count(snapshot.has_ecc_corrected, snapshot.ecc_corrected, "corrected") + ", " +
                        ecc_count(snapshot.has_ecc_uncorrected, snapshot.ecc_uncorrected, "uncorrected"));
    } else {
        out.field("ECC reporting", "not available on this card");
    }
    for (const HealthLine& line : health_lines(snapshot.memory_health)) out.field(line.label, line.value);
}


// Where the telemetry of a card NVML does not know comes from, or why it
// has none, in one line.
void print_system_telemetry_field(const Bench& bench, int index, const TelemetrySnapshot& now, OutputSink& out)
{
    TelemetrySnapshot figures;
    SystemTelemetryNote note;
    if (bench.read_system_telemetry(index, figures, note)) {
        out.field("Telemetry", note.missing.empty() ? "from " + note.source
                                                    : "from " + note.source + "; not given: " + note.missing);
    } else if (bench.is_software(index)) {
        out.field("Telemetry", "none - a software device is the CPU, with no sensors of its own");
    } else if (!now.found) {
        out.field("Telemetry", "not available - " + note.reason);
    }
}

// A Vulkan card's API and driver.
void print_vulkan_fields(const Bench& bench, int index, OutputSink& out)
{
    const VulkanDeviceInfo& device = *bench.vulkan_device(index);
    out.field("Tested through", "Vulkan (" + vulkan_driver_text(device) + ")");
}

}  // namespace

bool Bench::measure_gpu(int index, std::uint64_t& free_vram, std::uint64_t& total_vram, std::string& error) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    if (demo) {
        total_vram = device.total_bytes;
        free_vram = demo_free_vram(total_vram);
        return true;
    }
    if (api_of(index) == GpuApi::Vulkan) return measure_vulkan_card(index, free_vram, total_vram, error);
    // Only a context for the query; it is given back before going on.
    CudaMemoryBackend backend(cuda, device.ordinal);
    const bool ok = backend.acquire_context(error) && backend.query_memory(free_vram, total_vram, error);
    backend.release();
    return ok;
}

bool Bench::show_gpu_status(int index, std::uint64_t& free_vram, NotTested& refused, OutputSink& out) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    out.heading("[3/7] Reviewing GPU status");
    out.blank();

    std::uint64_t total_vram = 0;
    std::string error;
    if (!measure_gpu(index, free_vram, total_vram, error)) {
        out.line("  Could not query the selected GPU: " + error, Red);
        out.blank();
        refused = NotTested::NoGpu;
        return false;
    }

    TelemetrySnapshot now;
    take_snapshot(index, now);

    out.field("GPU", format_text("#%d  %s", index, listed_name(index).c_str()));
    out.field("PCI address", device.pci_bus_id.empty() ? "none (not a PCI device)" : device.pci_bus_id);
    if (api_of(index) == GpuApi::Vulkan) print_vulkan_fields(*this, index, out);
    const bool system_line = api_of(index) == GpuApi::Vulkan || platform::on_windows();
    if (!demo && system_line && (uses_system_telemetry(index) || !now.found))
        print_system_telemetry_field(*this, index, now, out);
    print_identity_fields(card_identity(device, now), out);
    out.field("Total VRAM", format_bytes(total_vram));
    out.field("Free VRAM", is_software(index) ? format_bytes(free_vram) + " (at most: it is the machine's own memory)"
                                              : format_bytes(free_vram));
    bool budget_lower = false;
    free_vram = usable_free_vram(index, free_vram, budget_lower);
    if (budget_lower) out.field("VRAM budget", format_bytes(free_vram) + " (Windows, lower than free: the sizes use it)");
    // Decided from the snapshot of step 1, not the one just taken.
    const DisplayState display = display_state(index);
    out.field("Display attached", display == DisplayState::Driving   ? "yes (not recommended)"
                                    : display == DisplayState::Unknown ? "unknown"
                                                                       : "no");
    print_telemetry_fields(now, out);

    // Even the largest share must reach the test's floor.
    if (smallest_share_that_fits(free_vram, 0) == 0) {
        out.blank();
        out.line("  Only " + format_bytes(free_vram) + " of VRAM is free - not enough to run the test.", Red);
        print_close_other_applications(out);
        out.blank();
        refused = NotTested::TooLittleVram;
        return false;
    }
    return true;
}

void Bench::print_ready_summary(int index, const TestSettings& settings, std::uint64_t free_vram, OutputSink& out) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    const TestProfile& profile = profile_row(settings.profile);
    const std::uint64_t tested_bytes = compute_tested_bytes(free_vram, settings.percent, demo);
    out.blank();
    out.heading("[7/7] Ready to start");
    out.blank();
    out.field("GPU", device.pci_bus_id.empty() ? format_text("#%d  %s", index, listed_name(index).c_str())
                                               : format_text("#%d  %s  [%s]", index, listed_name(index).c_str(),
                                                             device.pci_bus_id.c_str()));
    out.field("Profile", profile.name + " - " + profile.description);
    out.field("Buffer", format_bytes(tested_bytes) + format_text(" (%d%% of ", static_cast<int>(settings.percent)) +
                              format_bytes(free_vram) + " free)");
    out.field("Estimated runtime",
                "~" + format_duration(estimate_seconds(tested_bytes, settings.profile, settings.minutes)));
}

