#include "run/multi_card_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console_capture.h"
#include "platform/thread_start.h"
#include "run/live_card_lines.h"

namespace {

std::vector<CardRecord> cards_with(const std::vector<int>& statuses)
{
    std::vector<CardRecord> cards;
    for (const int status : statuses) {
        CardRecord card;
        card.status = status;
        cards.push_back(card);
    }
    return cards;
}

}  // namespace

TEST(SeveralCards, TheWorstVerdictIsTheExitStatus)
{
    const struct {
        std::vector<int> statuses;
        int worst;
        const char* word;
    } cases[] = {
        {{status_pass, status_pass}, status_pass, "PASS"},
        {{status_pass, status_fail, status_error, status_aborted}, status_fail, "FAIL"},
        {{status_aborted, status_error, status_pass}, status_error, "ERROR"},
        {{status_pass, status_aborted}, status_aborted, "ABORTED"},
        {{status_aborted, status_nothing_tested}, status_aborted, "ABORTED"},
        {{status_nothing_tested, status_fail}, status_fail, "FAIL"},
        {{status_nothing_tested, status_error}, status_error, "ERROR"},
        {{status_nothing_tested, status_nothing_tested}, status_nothing_tested, "NOT_TESTED"},
        // A card that was asked for and not tested is no pass.
        {{status_nothing_tested, status_pass}, status_nothing_tested, "NOT_TESTED"},
        {{status_pass, status_nothing_tested, status_pass}, status_nothing_tested, "NOT_TESTED"},
        {{}, status_nothing_tested, "NOT_TESTED"},
    };
    for (const auto& c : cases) {
        const int worst = worst_status(cards_with(c.statuses));
        EXPECT_EQ(worst, c.worst);
        EXPECT_STREQ(status_word(worst), c.word);
    }
}

// A line that wrapped would throw the redraw, which moves up one row a card.
TEST(SeveralCards, LiveLineFillsOneRowWithoutWrapping)
{
    for (const int width : {60, 80, 160}) {
        const std::string line = LiveCardLines::line_text("00000000:41:00.0", 12, 100, 123456789012ULL, true, width);
        EXPECT_EQ(line.size(), static_cast<std::size_t>(width - 1)) << width;
        EXPECT_EQ(line.compare(0, 30, "  00000000:41:00.0 pass 12  10"), 0) << line;
    }
}

// The system refuses the first card's thread: that card is ERROR with the
// reason, in its RESULT line and JSON, and the other card is still tested.
TEST(SeveralCards, ACardWhoseThreadCannotStartIsErrorAndTheOthersRun)
{
    Bench bench{true};
    bench.load_demo_inventory();
    UnattendedOptions options;
    options.demo = true;
    options.allow_display = true;
    options.settings.profile = 0;  // Quick
    ConsoleCapture console;
    platform::refuse_next_thread_starts(1);
    const CardsOutcome outcome = test_cards(bench, {0, 1}, options);
    platform::refuse_next_thread_starts(0);

    ASSERT_EQ(outcome.cards.size(), 2u);
    const CardRecord& refused = outcome.cards[0];
    EXPECT_EQ(refused.verdict, "ERROR");
    EXPECT_EQ(refused.result_line.rfind("RESULT|ERROR|device=" + refused.bus_id + "|profile=Quick|bytes=0|", 0), 0u)
        << refused.result_line;
    EXPECT_NE(refused.report_json.find("\"verdict\": \"ERROR\""), std::string::npos) << refused.report_json;
    EXPECT_NE(refused.report_json.find("\"failure\": \"the system started no thread"), std::string::npos)
        << refused.report_json;

    EXPECT_EQ(outcome.cards[1].verdict, "PASS");
    EXPECT_NE(outcome.cards[1].report_json.find("\"verdict\": \"PASS\""), std::string::npos);
    EXPECT_EQ(outcome.status, status_error);
    EXPECT_NE(console.text().find("  The test of this card could not run: the system started no thread"),
              std::string::npos)
        << console.text();
}
