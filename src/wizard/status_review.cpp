// Steps 3 to 6 and the "[7/7] Ready to start" summary.
#include <string>

#include "console/console.h"
#include "engine/identity_fields.h"
#include "engine/memory_health.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_backend.h"
#include "gpu/device_uuid.h"
#include "wizard/safety_checklist.h"
#include "wizard/size_and_profile.h"
#include "wizard/test_run.h"
#include "wizard/wizard_session.h"

namespace {

// "3 corrected", or "corrected not available" when that counter was not read.
std::string ecc_count(bool read, std::uint64_t count, const char* kind)
{
    return read ? format_text("%llu %s", static_cast<unsigned long long>(count), kind)
                : std::string(kind) + " not available";
}

// A reading is printed only when its flag says it was taken, so a missing one never appears as 0.
// ECC is the exception: its absence gets a line of its own.
void print_telemetry_fields(const TelemetrySnapshot& snapshot)
{
    if (snapshot.has_temperature) print_field("Temperature", format_text("%u C", static_cast<unsigned>(snapshot.temperature_c)));
    if (snapshot.has_fan) print_field("Fan", format_text("%u%%", static_cast<unsigned>(snapshot.fan_percent)));
    if (snapshot.has_memory_clock) {
        print_field("Memory clock", format_text("%u MHz", static_cast<unsigned>(snapshot.memory_clock_mhz)));
    }
    if (snapshot.has_pcie_link) {
        print_field("PCIe link", format_text("Gen%u x%u", static_cast<unsigned>(snapshot.pcie_generation),
                                             static_cast<unsigned>(snapshot.pcie_width)));
    }
    // One counter is enough for the ECC line; the other is then spelled out as missing, as in
    // "corrected not available, 2 uncorrected".
    if (snapshot.has_ecc_corrected || snapshot.has_ecc_uncorrected) {
        print_field("ECC errors (session)",
                    ecc_count(snapshot.has_ecc_corrected, snapshot.ecc_corrected, "corrected") + ", " +
                        ecc_count(snapshot.has_ecc_uncorrected, snapshot.ecc_uncorrected, "uncorrected"));
    } else {
        print_field("ECC reporting", "not available on this card");
    }
    for (const HealthLine& line : health_lines(snapshot.memory_health)) print_field(line.label, line.value);
}

// All three fields have to match. A card that has moved to another ordinal or slot counts as a
// different one, and the checklist is asked again.
bool same_gpu(const CudaDevice& a, const CudaDevice& b)
{
    return a.ordinal == b.ordinal && a.name == b.name && a.pci_bus_id == b.pci_bus_id;
}

}  // namespace

// Gives the free and total VRAM of one card. In demo mode this cannot fail and asks no driver: a
// 12 GiB card reports 11.04 GiB free. On false, `error` holds the reason and the two sizes are not
// to be used.
bool WizardSession::measure_gpu(int index, std::uint64_t& free_vram, std::uint64_t& total_vram, std::string& error)
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    if (demo) {
        total_vram = device.total_bytes;
        free_vram = demo_free_vram(total_vram);
        return true;
    }
    // Only a context for the query; it is given back before going on.
    CudaMemoryBackend backend(cuda, device.ordinal);
    // The query is skipped when no context could be acquired, so `error` keeps the message of the
    // step that failed.
    const bool ok = backend.acquire_context(error) && backend.query_memory(free_vram, total_vram, error);
    // Runs after a failure too; the test run later opens a backend of its own.
    backend.release();
    return ok;
}

// On true, `free_vram` is the figure that the size menu, the estimates and the summary are built
// on. On false, `refusal` says why, which tells this apart from a user who declines later.
bool WizardSession::show_gpu_status(int index, std::uint64_t& free_vram)
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    print_heading("[3/7] Reviewing GPU status");
    print_blank_line();

    std::uint64_t total_vram = 0;
    std::string error;
    if (!measure_gpu(index, free_vram, total_vram, error)) {
        print_line("  Could not query the selected GPU: " + error, Red);
        print_blank_line();
        refusal = NotTested::NoGpu;
        return false;
    }

    TelemetrySnapshot now;
    // Fresh readings for the identity and telemetry lines below.
    take_snapshot(index, now);

    print_field("GPU", format_text("#%d  %s", index, device.name.c_str()));
    print_field("PCI address", device.pci_bus_id);
    print_identity_fields(card_identity(device, now));
    print_field("Total VRAM", format_bytes(total_vram));
    print_field("Free VRAM", format_bytes(free_vram));
    bool budget_lower = false;
    // Replaces the free figure after it has been printed, so the user sees both numbers while the
    // later steps work with the budget.
    free_vram = usable_free_vram(index, free_vram, budget_lower);
    if (budget_lower) print_field("VRAM budget", format_bytes(free_vram) + " (Windows, lower than free: the sizes use it)");
    // Decided from the snapshot of step 1, not the one just taken.
    const DisplayState display = display_state(index);
    print_field("Display attached", display == DisplayState::Driving   ? "yes (not recommended)"
                                    : display == DisplayState::Unknown ? "unknown"
                                                                       : "no");
    print_telemetry_fields(now);

    // Even the largest share must reach the test's floor.
    if (smallest_share_that_fits(free_vram, 0) == 0) {
        print_blank_line();
        print_line("  Only " + format_bytes(free_vram) + " of VRAM is free - not enough to run the test.", Red);
        print_close_other_applications();
        print_blank_line();
        refusal = NotTested::TooLittleVram;
        return false;
    }
    return true;
}

// Recomputes the buffer from the free VRAM that the menus used, so the summary agrees with them.
// The run measures free VRAM again and may step down, so the size printed here is a plan and not a
// promise.
void WizardSession::print_ready_summary(int index, const TestSettings& settings, std::uint64_t free_vram) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    const TestProfile& profile = profile_row(settings.profile);
    const std::uint64_t tested_bytes = compute_tested_bytes(free_vram, settings.percent, demo);
    print_blank_line();
    print_heading("[7/7] Ready to start");
    print_blank_line();
    print_field("GPU", format_text("#%d  %s  [%s]", index, device.name.c_str(), device.pci_bus_id.c_str()));
    print_field("Profile", profile.name + " - " + profile.description);
    print_field("Buffer", format_bytes(tested_bytes) + format_text(" (%d%% of ", static_cast<int>(settings.percent)) +
                              format_bytes(free_vram) + " free)");
    print_field("Estimated runtime",
                "~" + format_duration(estimate_seconds(tested_bytes, settings.profile, settings.minutes)));
}

// Takes one card from its status to the final question and returns true only when the user wants
// to start. The choices are written to `settings` as they are made, so they remain as the defaults
// of the next review even when this one ends in a refusal.
bool WizardSession::review_gpu(int index, TestSettings& settings)
{
    std::uint64_t free_vram = 0;
    if (!show_gpu_status(index, free_vram)) return false;

    print_blank_line();
    print_heading("[4/7] Choosing the tested VRAM size");
    // The previous percentage goes in as the default, so Enter repeats the last choice.
    settings.percent = choose_test_size(free_vram, settings.percent);
    // Needed before step 5, whose estimates depend on the size after page rounding and the demo
    // cap.
    const std::uint64_t tested_bytes = compute_tested_bytes(free_vram, settings.percent, demo);

    print_blank_line();
    print_heading("[5/7] Choosing the test profile");
    settings.profile = choose_profile(tested_bytes, settings);

    // A checklist confirmed for another card says nothing about this one.
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    if (!checklist_confirmed || !same_gpu(checklist_gpu, device)) {
        if (!confirm_bench_safety(device)) {
            print_blank_line();
            print_line("  Cancelled - the test was not started.", DarkYellow);
            print_blank_line();
            // Leaves `refusal` untouched, and also an earlier confirmation given for another card.
            return false;
        }
        // The flag and the card are set together, since the flag means nothing without the card it
        // was given for.
        checklist_confirmed = true;
        checklist_gpu = device;
    }

    print_ready_summary(index, settings, free_vram);
    print_blank_line();
    // Enter starts the test here, whereas the checklist demands a typed yes.
    return ask_yes_no("  Start the test now?", true);
}
