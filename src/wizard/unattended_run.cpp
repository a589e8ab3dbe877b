/*
 * Runs a test from the command line's options and turns its outcome into an exit status.
 * run_unattended() goes through the environment check, the choice of card, the display check and
 * the status review in that order, and a failure at each of them leaves through refuse(), which
 * records the reason and returns status_nothing_tested. Only then does the sweep run. A request
 * for several cards branches off before a single card is looked up.
 */
#include "wizard/unattended_run.h"

#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "gpu/pci_address.h"
#include "platform/paths.h"
#include "wizard/banner.h"
#include "wizard/card_choice.h"
#include "wizard/gpu_selection.h"
#include "wizard/multi_card_run.h"
#include "wizard/not_tested.h"

// Error shares the final return with values outside the enumeration, so an unknown verdict cannot
// read as a pass.
int verdict_status(Verdict verdict)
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

// Without permission only the exact text "no" lets a card through; a state other than "yes" or
// "no" counts as unknown and is refused too. `message` is written only when the result is false.
bool display_allows_test(const WizardSession& session, int index, bool allow_display, std::string& message)
{
    const std::string state = session.display_state_text(index);
    if (allow_display || state == "no") return true;
    message = state == "yes" ? format_text("  GPU #%d drives a display - it was not tested.", index)
                             : format_text("  Cannot tell whether GPU #%d drives a display - it was not tested.", index);
    return false;
}

namespace {

// The caller's line on standard error, the advice in the report, then the
// RESULT line and the JSON report.
int refuse(NotTested reason, const std::string& message, const std::string& advice, const UnattendedOptions& options,
           const WizardSession& session, int gpu)
{
    print_error_line(message);
    if (!advice.empty()) print_line(advice, DarkYellow);
    record_not_tested(reason, message, options, &session, gpu);
    return status_nothing_tested;
}

// Four digits at most keep std::atoi() within int range; a sign or a space fails the digit check.
bool is_index(const std::string& text)
{
    if (text.empty() || text.size() > 4) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// A short all-digit name is settled by position alone and not tried as a bus id: with three cards,
// "3" gives -1. Other names are compared as parsed addresses, not as text, so "41:00.0" finds
// "0000:41:00.0". A card whose own bus id does not parse can be reached by index only.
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
    session.html_path = options.html_path;
    print_banner(options.demo);
    if (!session.check_environment()) {
        return refuse(session.cuda.loaded() ? NotTested::NoGpu : NotTested::NoDriver,
                      "  No usable GPU - nothing was tested.", std::string(), options, session, -1);
    }

    if (names_several_cards(options.gpu)) return run_several_cards(session, options);
    const int index = options.gpu.empty()
                          ? recommended_gpu(session.telemetry, static_cast<int>(session.devices.size()))
                          : find_gpu(session.devices, options.gpu);
    if (index < 0) {
        return refuse(NotTested::GpuNotFound, "  No GPU matches --gpu " + options.gpu + " - nothing was tested.",
                      std::string("  '") + platform::program_file_name() + " --list' shows the GPUs with their bus ids.",
                      options, session, -1);
    }
    std::string refused;
    if (!display_allows_test(session, index, options.allow_display, refused)) {
        print_blank_line();
        return refuse(NotTested::DisplayRefused, refused, "  Add --allow-display to test it anyway.", options, session,
                      index);
    }

    std::uint64_t free_vram = 0;
    // The review supplies `free_vram` for the summary below; when it fails, session.refusal has
    // the reason.
    if (!session.show_gpu_status(index, free_vram))
        return refuse(session.refusal, stopped_message(session.refusal), std::string(), options, session, index);
    session.print_ready_summary(index, options.settings, free_vram);
    const std::optional<Verdict> verdict = session.run_test(index, options.settings);
    // No verdict means that no sweep ran, which gives status 2; an Error verdict gives 3.
    if (!verdict)
        return refuse(session.refusal, stopped_message(session.refusal), std::string(), options, session, index);
    // SIGTERM, SIGHUP or the console closing stopped the sweep: the report
    // is written, and the exit status tells the signal as the wizard's does.
    if (const int status = session_end_exit_status()) return status;
    return verdict_status(*verdict);
}
