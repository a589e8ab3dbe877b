#include "wizard/wizard.h"

#include "console/console.h"
#include "console/banner.h"
#include "run/self_test.h"
#include "platform/browser.h"
#include "wizard/input_end.h"
#include "run/multi_card_run.h"
#include "wizard/safety_checklist.h"
#include "wizard/size_and_profile.h"
#include "wizard/wizard_session.h"

namespace {

enum NoGpuChoice { Rescan = 0, SelfTest = 1, ExitWithoutGpu = 2 };
enum AfterReviewChoice { ReviewAgain = 0, ReviewOtherGpu = 1, ReviewExit = 2 };
// Exit keeps its number whether the page can be opened or not.
enum AfterRunChoice { RunAgain = 0, ChangeSettings = 1, RunOtherGpu = 2, RunExit = 3, OpenReport = 4 };

bool rescan(WizardSession& session)
{
    session.unload_for_rescan();
    print_blank_line();
    return session.check_environment();
}

// False when the user chose "Exit".
bool no_gpu_menu(WizardSession& session)
{
    static const std::vector<std::string> options = {
        "Re-scan for NVIDIA GPUs",
        "Run the built-in engine self-test (no GPU required)",
        "Exit",
    };
    for (;;) {
        switch (choose_option("  What would you like to do?", options, ExitWithoutGpu)) {
        case Rescan:
            if (rescan(session)) return true;
            break;
        case SelfTest:
            print_blank_line();
            run_self_test();  // its verdict does not change the wizard's result
            break;
        default:
            return false;
        }
    }
}

void open_report_page(const std::string& page)
{
    std::string error;
    if (platform::open_in_browser(page, error))
        print_line("  Opened the report page in the browser.", DarkGrey);
    else
        print_error_line("  Could not open the report page: " + error);
}

// The after-run menu; opening the page asks again.
int after_run_choice(const WizardSession& session)
{
    std::vector<std::string> options = {
        "Run the test again with the same settings",
        "Change the test settings",
        "Choose a different GPU",
        "Exit",
    };
    // Offered whenever there is a page, so that the menu is the same on every
    // machine; without a display the choice says why nothing opens.
    if (!session.last_report_page.empty()) options.push_back("Open the report page in the browser");
    for (;;) {
        const int choice = choose_option("  What next?", options, RunExit);
        if (choice != OpenReport) return choice;
        open_report_page(session.last_report_page);
        if (leave_because_input_ended()) return RunExit;
    }
}

int finish()
{
    print_blank_line();
    print_line("Done.", DarkGrey);
    return 0;
}

// "All secondary GPUs": every card that drives no display, tested at once
// with the settings chosen so far, once the bench checklist is confirmed for
// each card and the start once.
int test_secondary_gpus(WizardSession& session, const TestSettings& settings)
{
    const std::vector<int> cards = session.secondary_gpus();
    for (const int index : cards) {
        if (!confirm_bench_safety(session.devices[static_cast<std::size_t>(index)])) {
            print_blank_line();
            print_line("  Cancelled - the test was not started.", DarkYellow);
            return finish();
        }
    }
    const TestProfile& profile = profile_row(settings.profile);
    print_blank_line();
    print_line(format_text("  %d GPUs will be tested at once: %s, %d%% of each one's free VRAM.",
                           static_cast<int>(cards.size()), profile.name.c_str(), static_cast<int>(settings.percent)),
               Cyan);
    if (!ask_yes_no("  Start the test now?", true)) return finish();
    UnattendedOptions options;
    options.settings = settings;
    options.json_path = session.json_path;
    options.demo = session.demo;
    // The wizard's exit status tells how it ended, not the verdict.
    test_and_report_cards(session, cards, options);
    if (const int ended = session_end_exit_status()) return ended;
    return finish();
}

}  // namespace

int run_wizard(bool demo, const std::string& json_path, const std::string& html_path, const JobFacts& job,
               bool allow_software)
{
    WizardSession session(demo, json_path);
    session.html_path = html_path;
    session.reach.allow_software = allow_software;
    print_banner(demo);
    if (!session.check_environment() && !no_gpu_menu(session)) return 2;

    TestSettings settings;
    settings.job = job;
    int index = 0;
    bool pick_gpu = true;
    bool review_first = true;
    static const std::vector<std::string> after_review_options = {
        "Choose settings again",
        "Choose a different GPU",
        "Exit",
    };

    for (;;) {
        if (pick_gpu) {
            index = session.select_gpu();
            if (index == WizardSession::all_secondary_gpus) return test_secondary_gpus(session, settings);
            if (index < 0) return finish();
            pick_gpu = false;
            review_first = true;
        }
        if (review_first) {
            if (!session.review_gpu(index, settings)) {
                switch (choose_option("  What would you like to do?", after_review_options, ReviewExit)) {
                case ReviewAgain:
                    break;
                case ReviewOtherGpu:
                    pick_gpu = true;
                    break;
                default:
                    return finish();
                }
                continue;
            }
            review_first = false;
        }
        if (!session.run_test(index, settings)) {
            if (!ask_yes_no("  Try again with different settings?", true)) return finish();
            // With no more input the same settings would fail the same way again.
            if (leave_because_input_ended()) return finish();
            review_first = true;
            continue;
        }
        // A sweep stopped because the session is ending: its report and
        // result are written, nothing more is asked.
        if (const int status = session_end_exit_status()) return status;
        stop_answered();
        switch (after_run_choice(session)) {
        case RunAgain:
            review_first = false;
            break;
        case ChangeSettings:
            review_first = true;
            session.changing_settings = true;
            break;
        case RunOtherGpu:
            pick_gpu = true;
            break;
        default:
            return finish();
        }
    }
}
