// Step 2: the GPU table, the recommendation and the display warning.
#include "run/card_choice.h"

#include <algorithm>

#include "console/console.h"
#include "platform/system_family.h"
#include "wizard/input_end.h"
#include "wizard/wizard_session.h"

int WizardSession::select_gpu()
{
    print_heading("[2/7] Selecting the GPU under test");
    print_blank_line();

    const int count = static_cast<int>(devices.size());
    const int recommended = Bench::recommended();
    // With only a software device, none is recommended; the menu's default is still its row.
    const int default_choice = std::max(0, recommended);

    print_line(format_text("  %-4s %-16s %-11s %-8s %-12s %s", "#", "PCI address", "VRAM", "Display", "Telemetry", "Name"),
               White);
    print_line("  ---- ---------------- ----------- -------- ------------ -------------------------------", DarkGrey);
    for (int i = 0; i < count; ++i) {
        const CudaDevice& device = devices[static_cast<std::size_t>(i)];
        const TelemetrySnapshot snapshot =
            static_cast<std::size_t>(i) < telemetry.size() ? telemetry[static_cast<std::size_t>(i)] : TelemetrySnapshot{};
        print_line(format_text("%s %-4d %-16s %-11s %-8s %-12s %s", i == recommended ? "*" : " ", i,
                               device.pci_bus_id.c_str(), format_bytes(device.total_bytes).c_str(),
                               display_state_text(i).c_str(), telemetry_summary(snapshot).c_str(),
                               listed_name(i).c_str()));
    }
    print_blank_line();
    print_line(recommended < 0 ? "  No GPU is recommended: a software device is tested only when chosen."
                               : "  * = recommended (no display attached, so the whole framebuffer is available)",
               DarkGrey);
    print_blank_line();

    std::vector<std::string> options;
    for (int i = 0; i < count; ++i) {
        options.push_back(format_text("GPU #%d - %s", i, listed_name(i).c_str()));
    }
    // Several cards at once only where none of them drives a display.
    const std::vector<int> secondary = secondary_gpus();
    const bool offer_all = secondary.size() >= 2;
    if (offer_all)
        options.push_back(format_text("All secondary GPUs (%d at once)", static_cast<int>(secondary.size())));
    options.push_back("Cancel and exit");

    for (;;) {
        const int choice = choose_option("  Which GPU should be tested?", options, default_choice);
        if (offer_all && choice == count) return all_secondary_gpus;
        if (choice >= count) return -1;
        const DisplayState display = display_state(choice);
        if (display == DisplayState::None) return choice;

        print_blank_line();
        if (display == DisplayState::Driving) {
            print_line("  WARNING: this GPU is driving a display right now.", Yellow);
            print_line(platform::on_windows()
                           ? "  Windows will not let the tool allocate most of its VRAM, and the screen may"
                           : "  The desktop keeps much of its VRAM out of the tool's reach, and the screen may",
                       DarkYellow);
            print_line("  stutter, blank or recover the driver mid-test. A secondary GPU with no display", DarkYellow);
            print_line("  cable attached is the supported configuration.", DarkYellow);
        } else {
            // Neither NVML nor the adapter list tells: it may be the desktop's card.
            print_line("  CAUTION: cannot tell whether this GPU drives a display.", Yellow);
            print_line("  If a monitor is connected to it, the screen may stutter, blank or recover the", DarkYellow);
            print_line("  driver mid-test. A secondary GPU with no display cable attached is the", DarkYellow);
            print_line("  supported configuration.", DarkYellow);
        }
        print_blank_line();
        if (ask_yes_no("  Test this GPU anyway?", false)) return choice;
        print_blank_line();
        // With no more input the menu takes the recommended GPU; only when that
        // one asks the same question would it come back forever.
        if (display_state(default_choice) != DisplayState::None && leave_because_input_ended()) return -1;
    }
}
