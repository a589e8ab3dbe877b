#include "wizard/wizard.h"

#include "console/console.h"
#include "console/banner.h"
#include "run/self_test.h"
#include "platform/browser.h"
#include "wizard/input_end.h"
#include "wizard/secondary_gpus.h"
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

// The after-run menu; opening a page asks again.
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
    for (const ReportPage& page : session.report_pages)
        options.push_back(page.card.empty() ? "Open the report page in the browser"
                                            : "Open the report page of " + page.card + " in the browser");
    for (;;) {
        const int choice = choose_option("  What next?", options, RunExit);
        if (choice < OpenReport) return choice;
        open_report_page(session.report_pages[static_cast<std::size_t>(choice - OpenReport)].path);
        if (leave_because_input_ended()) return RunExit;
    }
}

int finish()
{
    print_blank_line();
    print_line("Done.", DarkGrey);
    return 0;
}

// Steps 3 to 6 for the chosen card, or for every secondary card at once.
bool review(WizardSession& session, int index, TestSettings& settings)
{
    if (index == WizardSession::all_secondary_gpus)
        return review_secondary_gpus(session, session.secondary_gpus(), settings);
    return session.review_gpu(index, settings);
}

// Step 7 likewise.
bool run_test(WizardSession& session, int index, const TestSettings& settings)
{
    if (index == WizardSession::all_secondary_gpus)
        return test_secondary_gpus(session, session.secondary_gpus(), settings);
    return session.run_test(index, settings);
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
            if (index < 0 && index != WizardSession::all_secondary_gpus) return finish();
            pick_gpu = false;
            review_first = true;
        }
        if (review_first) {
            if (!review(session, index, settings)) {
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
        if (!run_test(session, index, settings)) {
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
