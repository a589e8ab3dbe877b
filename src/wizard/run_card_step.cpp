// Step 7: the chosen card tested alone, its page kept for the main menu.
#include "run/single_card_run.h"
#include "wizard/wizard_session.h"

bool WizardSession::run_test(int index, const TestSettings& settings)
{
    RunContext page;
    page.page_path = html_path;
    const CardOutcome outcome = run_single_card(*this, index, settings, json_path, page);
    if (!outcome.tested) return false;
    report_pages.clear();
    if (!outcome.page_path.empty()) report_pages.push_back({"", outcome.page_path});
    return true;
}
