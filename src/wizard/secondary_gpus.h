// "All secondary GPUs": the cards that drive no display, reviewed and then
// tested at once. The size and the profile are asked once for all of them.
#pragma once

#include <vector>

#include "wizard/wizard_session.h"

// Steps 3 to 7 for every card of `cards`: each one's status, the size and
// profile once, each one's bench checklist, the summary. True when the
// user said to start.
bool review_secondary_gpus(WizardSession& session, const std::vector<int>& cards, TestSettings& settings);

// Tests the cards at once and keeps their pages for the main menu. False
// when no card was tested.
bool test_secondary_gpus(WizardSession& session, const std::vector<int>& cards, const TestSettings& settings);
