#include "console/progress_line.h"

#include <gtest/gtest.h>

#include "console/clock.h"
#include "console/console_capture.h"

namespace {

std::uint64_t fake_ticks = 0;
std::uint64_t fake_clock()
{
    return fake_ticks;
}

// Installs the fake clock for one scope and takes it out again, so that no later test inherits a
// frozen time. Create it before begin, which records the starting tick.
struct FixedClock {
    FixedClock() { fake_ticks = 1000, set_test_clock(fake_clock); }
    ~FixedClock() { set_test_clock(nullptr); }
};

// The text drawn by the last update (after its carriage return).
std::string last_drawing(const std::string& text)
{
    // Without a carriage return rfind gives npos, and npos + 1 wraps to 0, so the whole text is
    // returned.
    return text.substr(text.rfind('\r') + 1);
}

}  // namespace

// A note takes columns from the bar so that it is not cut, down to a bar of ten.
TEST(ProgressLine, BarWidthFollowsConsoleWidthAndTheNote)
{
    const std::string note = "run 2 m 05 s, 7 m 55 s left";  // 27 columns
    const struct {
        int width, bar;
        bool with_note;
    } cases[] = {{60, 14, false}, {73, 27, false}, {74, 28, false}, {80, 28, false}, {160, 28, false},
                 {80, 11, true}, {60, 10, true}, {120, 28, true}};
    for (const auto& c : cases) {
        FixedClock clock;
        ConsoleCapture console("", true, c.width);
        ProgressLine line;
        line.begin("verify", 100);
        line.update(50, c.with_note ? note : "");
        const std::string drawn = last_drawing(console.text());
        const std::size_t open = drawn.find('['), close = drawn.find(']');
        EXPECT_EQ(close - open - 1, static_cast<std::size_t>(c.bar)) << c.width;
        if (c.with_note && c.width >= 80) {
            EXPECT_NE(drawn.find(note), std::string::npos) << c.width << ": " << drawn;
        }
        EXPECT_EQ(drawn.substr(open + 1, static_cast<std::size_t>(c.bar / 2)), std::string(c.bar / 2, '#'));
    }
}

TEST(ProgressLine, DrawsPercentTimeAndRate)
{
    FixedClock clock;
    ConsoleCapture console("", true, 80);
    ProgressLine line;
    line.begin("verify", 1000);
    // Two seconds pass, so 50 bytes make 25 B/s. Five percent of 28 cells is 1.4, drawn as a
    // single '#'.
    fake_ticks += 2000;
    line.update(50, "");
    EXPECT_EQ(last_drawing(console.text()), "  verify [#...........................]   5%  2.00 s  25 B/s");
}

TEST(ProgressLine, ShorterLinesOverwriteLongerOnesAndLongOnesAreCut)
{
    FixedClock clock;
    ConsoleCapture console("", true, 60);
    ProgressLine line;
    line.begin("verify", 100);
    // The note alone is wider than the console, so the drawing is cut to 59, one less than the
    // width.
    line.update(10, std::string(100, 'n'));
    const std::string first = last_drawing(console.text());
    EXPECT_EQ(first.size(), 59u);
    line.update(20, "");
    // The second drawing has no note and is padded to the old 59 characters; the trailing space
    // proves the padding.
    EXPECT_EQ(last_drawing(console.text()).size(), 59u);
    EXPECT_EQ(last_drawing(console.text()).back(), ' ');
}

TEST(ProgressLine, LogsEveryTenPercentAndEveryHundred)
{
    FixedClock clock;
    TemporaryRunLog log;
    ConsoleCapture console;
    ProgressLine line;
    line.begin("verify", 100);
    // 3 and 9 fall in the starting ten and 15 in the same ten as 10, so they log nothing. 150 is
    // capped at the total and logs as another 100%. With the clock standing still, the rate stays
    // "--".
    for (int done : {3, 9, 10, 15, 35, 99, 100, 100, 150}) line.update(static_cast<std::uint64_t>(done), "");
    EXPECT_EQ(log.contents(),
              "  [verify] 10% 0.00 s --\n"
              "  [verify] 35% 0.00 s --\n"
              "  [verify] 99% 0.00 s --\n"
              "  [verify] 100% 0.00 s --\n"
              "  [verify] 100% 0.00 s --\n"
              "  [verify] 100% 0.00 s --\n");
    EXPECT_EQ(console.text(), "");  // nothing drawn without a console
}

TEST(ProgressLine, ZeroTotalIsDone)
{
    FixedClock clock;
    TemporaryRunLog log;
    ConsoleCapture console;
    ProgressLine line;
    line.begin("verify", 0);
    line.update(0, "");
    EXPECT_EQ(log.contents(), "  [verify] 100% 0.00 s --\n");
}

TEST(ProgressLine, FinishErasesAndForgets)
{
    FixedClock clock;
    TemporaryRunLog log;
    ConsoleCapture console("", true, 60);
    ProgressLine line;
    line.finish();  // inactive: nothing happens
    EXPECT_EQ(console.text(), "");
    line.begin("verify", 10);
    line.update(5, "");
    // Measure the drawing before clearing the capture, since finish must blank exactly this many
    // characters.
    const std::size_t drawn = last_drawing(console.text()).size();
    console.clear();
    line.finish();
    EXPECT_EQ(console.text(), "\r" + std::string(drawn, ' ') + "\r");
    EXPECT_EQ(current_progress_line, nullptr);
    // This call leaves no trace: the log compared below holds only the two 50% entries.
    line.update(10, "");  // inactive again
    line.begin("verify", 10);
    line.update(5, "");  // a fresh line logs its first step again
    EXPECT_EQ(log.contents(), "  [verify] 50% 0.00 s --\n  [verify] 50% 0.00 s --\n");
}
