#include "wizard/multi_card_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "wizard/live_card_lines.h"

namespace {

// Every field but the status keeps its default, which is enough because worst_status reads nothing
// else.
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
        {{status_nothing_tested, status_nothing_tested}, status_nothing_tested, "NOT_TESTED"},
        // A card left untested does not hide the others' verdict.
        {{status_nothing_tested, status_pass}, status_pass, "PASS"},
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
    // One column stays free, so a width of 60 gives 59 characters. The long bus id and
    // twelve-digit error count make the narrow case tight.
    for (const int width : {60, 80, 160}) {
        const std::string line = LiveCardLines::line_text("00000000:41:00.0", 12, 100, 123456789012ULL, true, width);
        EXPECT_EQ(line.size(), static_cast<std::size_t>(width - 1)) << width;
        // The 30 characters compared end inside "100%", so this start of the line must be the same
        // at all three widths.
        EXPECT_EQ(line.compare(0, 30, "  00000000:41:00.0 pass 12  10"), 0) << line;
    }
}
