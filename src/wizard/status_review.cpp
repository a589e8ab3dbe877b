// Steps 3 to 6 and the "[7/7] Ready to start" summary.
#include <string>

#include "console/console.h"
#include "engine/memory_health.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_backend.h"
#include "wizard/safety_checklist.h"
#include "wizard/size_and_profile.h"
#include "wizard/wizard_session.h"

namespace {

void print_telemetry_fields(const TelemetrySnapshot& snapshot)
{
    if (snapshot.has_temperature) print_field("Temperature", format_text("%u C", static_cast<unsigned>(snapshot.temperature_c)));
    if (snapshot.has_fan) print_field("Fan", format_text("%u%%", static_cast<unsigned>(snapshot.fan_percent)));
    if (snapshot.has_clocks) {
        print_field("Memory clock", format_text("%u MHz", static_cast<unsigned>(snapshot.memory_clock_mhz)));
    }
    if (snapshot.has_pcie_link) {
        print_field("PCIe link", format_text("Gen%u x%u", static_cast<unsigned>(snapshot.pcie_generation),
                                             static_cast<unsigned>(snapshot.pcie_width)));
    }
    if (snapshot.has_ecc) {
        print_field("ECC errors (session)",
                    format_text("%llu corrected, %llu uncorrected", static_cast<unsigned long long>(snapshot.ecc_corrected),
                                static_cast<unsigned long long>(snapshot.ecc_uncorrected)));
    } else {
        print_field("ECC reporting", "not available on this card");
    }
    for (const HealthLine& line : health_lines(snapshot.memory_health)) print_field(line.label, line.value);
}

}  // namespace

bool WizardSession::review_gpu(int index, TestSettings& settings)
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    print_heading("[3/7] Reviewing GPU status");
    print_blank_line();

    std::uint64_t free_vram = 0;
    std::uint64_t total_vram = 0;
    if (demo) {
        total_vram = device.total_bytes;
        free_vram = demo_free_vram(total_vram);
    } else {
        std::string error;
        bool ok;
        {
            // Only a context for the query; it is given back before going on.
            CudaMemoryBackend backend(cuda, device.ordinal);
            ok = backend.acquire_context(error) && backend.query_memory(free_vram, total_vram, error);
            backend.release();
        }
        if (!ok) {
            print_line("  Could not query the selected GPU: " + error, Red);
            print_blank_line();
            return false;
        }
    }

    TelemetrySnapshot now;
    take_snapshot(index, now);

    print_field("GPU", format_text("#%d  %s", index, device.name.c_str()));
    print_field("PCI address", device.pci_bus_id);
    print_field("Total VRAM", format_bytes(total_vram));
    print_field("Free VRAM", format_bytes(free_vram));
    // Decided from the snapshot of step 1, not the one just taken.
    std::string attached;
    if (drives_display(index)) {
        attached = "yes (not recommended)";
    } else {
        attached = display_state_text(index) == "unknown" ? "unknown" : "no";
    }
    print_field("Display attached", attached);
    print_telemetry_fields(now);

    if (free_vram < minimum_test_bytes) {
        print_blank_line();
        print_line("  Only " + format_bytes(free_vram) + " of VRAM is free - not enough to run the test.", Red);
        print_line("  Close other GPU applications (browsers, games, CUDA jobs) and try again.", DarkYellow);
        print_blank_line();
        return false;
    }

    print_blank_line();
    print_heading("[4/7] Choosing the tested VRAM size");
    settings.percent = choose_test_size(free_vram, settings.percent);
    const std::uint64_t tested_bytes = compute_tested_bytes(free_vram, settings.percent, demo);

    print_blank_line();
    print_heading("[5/7] Choosing the test profile");
    settings.profile = choose_profile(tested_bytes, settings);

    if (!checklist_confirmed) {
        if (!confirm_bench_safety(device)) {
            print_blank_line();
            print_line("  Cancelled - the test was not started.", DarkYellow);
            print_blank_line();
            return false;
        }
        checklist_confirmed = true;
    }

    const TestProfile& profile = profile_row(settings.profile);
    print_blank_line();
    print_heading("[7/7] Ready to start");
    print_blank_line();
    print_field("GPU", format_text("#%d  %s  [%s]", index, device.name.c_str(), device.pci_bus_id.c_str()));
    print_field("Profile", profile.name + " - " + profile.description);
    print_field("Buffer", format_bytes(tested_bytes) + format_text(" (%d%% of ", static_cast<int>(settings.percent)) +
                              format_bytes(free_vram) + " free)");
    print_field("Estimated runtime",
                "~" + format_duration(estimate_seconds(tested_bytes, settings.profile, settings.minutes)));
    print_blank_line();
    return ask_yes_no("  Start the test now?", true);
}
