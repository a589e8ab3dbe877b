#include "wizard/secondary_gpus.h"

#include <algorithm>
#include <cstdint>

#include "console/console.h"
#include "engine/test_patterns.h"
#include "run/multi_card_run.h"
#include "wizard/input_end.h"
#include "wizard/safety_checklist.h"
#include "wizard/size_and_profile.h"

bool review_secondary_gpus(WizardSession& session, const std::vector<int>& cards, TestSettings& settings)
{
    // The shares and estimates are shown for the card with the most free VRAM, the last to finish.
    std::uint64_t most_free = 0;
    for (const int index : cards) {
        std::uint64_t free_vram = 0;
        NotTested refused = NotTested::NoGpu;
        if (session.show_gpu_status(index, free_vram, refused, console_sink()))
            most_free = std::max(most_free, free_vram);
    }
    if (most_free == 0) {
        print_line("  None of the secondary GPUs can be tested.", Red);
        return false;
    }

    print_blank_line();
    print_heading("[4/7] Choosing the tested VRAM size");
    settings.percent = choose_test_size(most_free, settings.percent);
    print_blank_line();
    print_heading("[5/7] Choosing the test profile");
    settings.profile = choose_profile(compute_tested_bytes(most_free, settings.percent, session.demo), settings);

    for (const int index : cards) {
        if (!confirm_bench_safety(session.devices[static_cast<std::size_t>(index)])) {
            print_blank_line();
            print_test_not_started();
            print_blank_line();
            return false;
        }
    }
    print_blank_line();
    print_heading("[7/7] Ready to start");
    print_blank_line();
    print_line(format_text("  %d GPUs will be tested at once: %s, %d%% of each one's free VRAM.",
                           static_cast<int>(cards.size()), profile_row(settings.profile).name.c_str(),
                           static_cast<int>(settings.percent)),
               Cyan);
    print_blank_line();
    return ask_yes_no("  Start the test now?", true);
}

bool test_secondary_gpus(WizardSession& session, const std::vector<int>& cards, const TestSettings& settings)
{
    UnattendedOptions options;
    options.settings = settings;
    options.json_path = session.json_path;
    options.demo = session.demo;
    options.status_shown = true;
    CardsOutcome outcome;
    test_and_report_cards(session, cards, options, &outcome);
    session.report_pages.clear();
    bool tested = false;
    for (const CardRecord& card : outcome.cards) {
        tested = tested || card.verdict != "NOT_TESTED";
        if (!card.page_path.empty())
            session.report_pages.push_back({format_text("GPU #%d", card.index), card.page_path});
    }
    return tested;
}
