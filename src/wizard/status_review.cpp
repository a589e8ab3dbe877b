// Steps 3 to 6: the card's status, the size, the profile and the checklist.
#include <string>

#include "console/console.h"
#include "wizard/input_end.h"
#include "wizard/safety_checklist.h"
#include "wizard/size_and_profile.h"
#include "wizard/wizard_session.h"

namespace {

// All three fields have to match. A card that has moved to another ordinal or slot counts as a
// different one, and the checklist is asked again.
bool same_gpu(const CudaDevice& a, const CudaDevice& b)
{
    return a.ordinal == b.ordinal && a.name == b.name && a.pci_bus_id == b.pci_bus_id;
}

}  // namespace

bool WizardSession::review_gpu(int index, TestSettings& settings)
{
    std::uint64_t free_vram = 0;
    NotTested refused = NotTested::NoGpu;
    if (!show_gpu_status(index, free_vram, refused, console_sink())) return false;

    print_blank_line();
    print_heading("[4/7] Choosing the tested VRAM size");
    settings.percent = choose_test_size(free_vram, settings.percent);
    const std::uint64_t tested_bytes = compute_tested_bytes(free_vram, settings.percent, demo);

    print_blank_line();
    print_heading("[5/7] Choosing the test profile");
    settings.profile = choose_profile(tested_bytes, settings);
    if (changing_settings) settings.keep_going = choose_keep_going(settings.keep_going);
    changing_settings = false;

    // A checklist confirmed for another card says nothing about this one.
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    if (!checklist_confirmed || !same_gpu(checklist_gpu, device)) {
        if (!confirm_bench_safety(device)) {
            print_blank_line();
            print_test_not_started();
            print_blank_line();
            return false;
        }
        checklist_confirmed = true;
        checklist_gpu = device;
    }

    print_ready_summary(index, settings, free_vram, console_sink());
    print_blank_line();
    return ask_yes_no("  Start the test now?", true);
}
