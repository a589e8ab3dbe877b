// Step 7: the chosen card tested alone, its page kept for the main menu.
#include "run/single_card_run.h"
#include "wizard/wizard_session.h"

bool WizardSession::run_test(int index, const TestSettings& settings)
{
    const CardOutcome outcome = run_single_card(*this, index, settings, json_path, html_path);
    if (!outcome.tested) return false;
    last_report_page = outcome.page_path;
    return true;
}
