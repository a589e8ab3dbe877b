#include "run/live_card_lines.h"

#include <gtest/gtest.h>

#include "run/card_sink.h"
#include "console/console_capture.h"
#include "platform/terminal.h"

namespace {

// Where the cursor must not move (NO_COLOR, TERM=dumb), a card's line is
// printed once for each state it shows, and never drawn over.
TEST(LiveCardLines, APlainTerminalGetsEachStateOnce)
{
    LiveFigures first, second;
    first.pass = 3;
    first.percent = 100;
    second.pass = 2;
    second.percent = 50;
    second.errors = 7;
    first.finished = second.finished = true;
    ConsoleCapture console(std::string(), true, 100, true);
    LiveCardLines lines;
    lines.add("0000:41:00.0", first);
    lines.add("0000:42:00.0", second);
    std::vector<std::thread> none;
    lines.show_until_done(none);
    const std::string end = platform::attached_line_end();
    EXPECT_EQ(console.text(), "  0000:41:00.0   pass 3   100%  errors 0  done" + end +
                                  "  0000:42:00.0   pass 2    50%  errors 7  done" + end);
}

// A card under way shows the run's time and its time left; a card that is
// done, only "done"; the line never reaches the last column.
TEST(LiveCardLines, LineTellsTheRunsTimeUntilTheCardIsDone)
{
    const std::string note = "run 2 m 05 s, 7 m 55 s left";
    const std::string under_way = LiveCardLines::line_text("0000:41:00.0", 5, 40, 0, false, 100, note);
    EXPECT_EQ(under_way, "  0000:41:00.0   pass 5    40%  errors 0  run 2 m 05 s, 7 m 55 s left" + std::string(30, ' '));
    const std::string done = LiveCardLines::line_text("0000:41:00.0", 5, 100, 0, true, 60, note);
    EXPECT_EQ(done, "  0000:41:00.0   pass 5   100%  errors 0  done" + std::string(13, ' '));
    EXPECT_EQ(LiveCardLines::line_text("0000:41:00.0", 5, 40, 0, false, 50, note).size(), 49u);
}

}  // namespace
