#include "wizard/unattended_run.h"

#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "gpu/pci_address.h"
#include "platform/paths.h"
#include "wizard/banner.h"
#include "wizard/gpu_selection.h"

namespace {

int status_of(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return status_pass;
    case Verdict::Fail:
        return status_fail;
    case Verdict::Aborted:
        return status_aborted;
    case Verdict::Error:
        break;
    }
    return status_error;
}

// What the wizard would warn about and ask, refused here unless allowed.
bool display_allows_test(const WizardSession& session, int index, bool allow_display)
{
    const std::string state = session.display_state_text(index);
    if (allow_display || state == "no") return true;
    print_blank_line();
    if (state == "yes") {
        print_line(format_text("  GPU #%d drives a display - it was not tested.", index), Red);
    } else {
        print_line(format_text("  Cannot tell whether GPU #%d drives a display - it was not tested.", index), Red);
    }
    print_line("  Add --allow-display to test it anyway.", DarkYellow);
    return false;
}

bool is_index(const std::string& text)
{
    if (text.empty() || text.size() > 4) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

int find_gpu(const std::vector<CudaDevice>& devices, const std::string& wanted)
{
    const int count = static_cast<int>(devices.size());
    if (is_index(wanted)) {
        const int index = std::atoi(wanted.c_str());
        return index < count ? index : -1;
    }
    PciAddress address;
    if (!parse_pci_address(wanted, address)) return -1;
    for (int i = 0; i < count; ++i) {
        PciAddress device_address;
        if (parse_pci_address(devices[static_cast<std::size_t>(i)].pci_bus_id, device_address) &&
            device_address == address) {
            return i;
        }
    }
    return -1;
}

int run_unattended(const UnattendedOptions& options)
{
    WizardSession session(options.demo, options.json_path);
    print_banner(options.demo);
    if (!session.check_environment()) {
        print_line("  No usable GPU - nothing was tested.", Red);
        return status_nothing_tested;
    }

    const int index = options.gpu.empty()
                          ? recommended_gpu(session.telemetry, static_cast<int>(session.devices.size()))
                          : find_gpu(session.devices, options.gpu);
    if (index < 0) {
        print_line("  No GPU matches --gpu " + options.gpu + " - nothing was tested.", Red);
        print_line(std::string("  '") + platform::program_file_name() + " --list' shows the GPUs with their bus ids.", DarkYellow);
        return status_nothing_tested;
    }
    if (!display_allows_test(session, index, options.allow_display)) return status_nothing_tested;

    std::uint64_t free_vram = 0;
    if (!session.show_gpu_status(index, free_vram)) return status_nothing_tested;
    session.print_ready_summary(index, options.settings, free_vram);
    const std::optional<Verdict> verdict = session.run_test(index, options.settings);
    return verdict ? status_of(*verdict) : status_nothing_tested;
}

int list_gpus(bool demo)
{
    WizardSession session(demo);
    if (!session.check_environment()) return status_nothing_tested;

    const int count = static_cast<int>(session.devices.size());
    const int recommended = recommended_gpu(session.telemetry, count);
    print_line(format_text("  %-4s %-16s %-11s %-11s %-8s %s", "#", "PCI address", "VRAM", "Free", "Display", "Name"),
               White);
    print_line("  ---- ---------------- ----------- ----------- -------- -------------------------------", DarkGrey);
    for (int i = 0; i < count; ++i) {
        const CudaDevice& device = session.devices[static_cast<std::size_t>(i)];
        std::uint64_t free_vram = 0;
        std::uint64_t total_vram = 0;
        std::string error;
        const std::string free_text =
            session.measure_gpu(i, free_vram, total_vram, error) ? format_bytes(free_vram) : "unknown";
        print_line(format_text("%s %-4d %-16s %-11s %-11s %-8s %s", i == recommended ? "*" : " ", i,
                               device.pci_bus_id.c_str(), format_bytes(device.total_bytes).c_str(), free_text.c_str(),
                               session.display_state_text(i).c_str(), device.name.c_str()));
    }
    print_blank_line();
    print_line("  * = recommended (no display attached, so the whole framebuffer is available)", DarkGrey);
    return status_pass;
}
