/*
 * Checks the exact bytes that the print functions send to the console, to standard error and to
 * the run log. Each test builds a ConsoleCapture, detached by default or attached to see colour
 * tags, prints through the public functions and compares the captured strings. The capture's
 * destructor resets the console, so the state one test sets does not reach the next.
 */
#include "console/console_output.h"

#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "platform/terminal.h"

namespace {
// Attached lines end as the platform asks, so expected texts use this value; redirected lines end
// in a plain line feed.
const std::string eol = platform::attached_line_end();
}
#include "console/progress_line.h"

TEST(ConsoleOutput, RedirectedLinesArePlain)
{
    ConsoleCapture console;
    print_line("  hello", Cyan);
    print_rule();
    print_blank_line();
    // The rule has 80 characters because that is the capture's default width.
    EXPECT_EQ(console.text(), "  hello\n" + std::string(80, '=') + "\n\n");
}

TEST(ConsoleOutput, AttachedLinesCarryColourAndRestoreIt)
{
    ConsoleCapture console("", true, 100);
    print_line("  warn", Yellow);
    // Cyan is 11, the last colour, so 12 and -1 lie just outside the range on either side and must
    // both show as Default.
    print_line("odd", static_cast<Colour>(12));
    print_line("neg", static_cast<Colour>(-1));
    EXPECT_EQ(console.text(),
              "<Yellow>  warn" + eol + "<Default><Default>odd" + eol + "<Default><Default>neg" + eol + "<Default>");
}

TEST(ConsoleOutput, WidthIsClamped)
{
    // Covers both limits, 60 and 160, a value beyond each and one between them.
    const struct {
        int width, expected;
    } cases[] = {{50, 60}, {60, 60}, {100, 100}, {160, 160}, {200, 160}};
    for (const auto& c : cases) {
        ConsoleCapture console("", true, c.width);
        EXPECT_EQ(console_width, c.expected) << c.width;
    }
}

TEST(ConsoleOutput, FieldDotsEndAtColumn26)
{
    ConsoleCapture console;
    print_field("Log file", "x");
    print_field("Estimated runtime", "y");
    // A label of 22 makes 25 characters with its spaces, leaving room for one dot. At 23 the 26
    // columns are full, so only the two spaces remain.
    print_field(std::string(22, 'L'), "z");
    print_field(std::string(23, 'L'), "w");
    print_field(std::string(30, 'L'), "v");
    EXPECT_EQ(console.text(), "  Log file " + std::string(15, '.') + " x\n" +
                                  "  Estimated runtime ...... y\n" +  //
                                  "  " + std::string(22, 'L') + " . z\n" +
                                  "  " + std::string(23, 'L') + "  w\n" +  //
                                  "  " + std::string(30, 'L') + "  v\n");
}

TEST(ConsoleOutput, HeadingUnderlineStaysOutOfTheLog)
{
    TemporaryRunLog log;
    ConsoleCapture console("", true);
    print_heading("[6/7] Bench safety checklist");
    EXPECT_EQ(console.text(),
              "<Cyan>[6/7] Bench safety checklist" + eol + "<Default><DarkGrey>" + std::string(28, '-') + eol + "<Default>");
    // The title is logged without its 28 dashes and without colour tags.
    EXPECT_EQ(log.contents(), "[6/7] Bench safety checklist\n");
}

TEST(ConsoleOutput, PromptHasNoLineEndAndSharesTheLogLine)
{
    TemporaryRunLog log;
    ConsoleCapture console("", true);
    print_prompt("  Start? ");
    EXPECT_EQ(console.text(), "<Cyan>  Start? <Default>");
    // The missing line end matters: it lets the answer follow on the same log line.
    EXPECT_EQ(log.contents(), "  Start? ");
}

TEST(ConsoleOutput, ProgressLineIsBlankedBeforeOtherOutput)
{
    ConsoleCapture console("", true, 60);
    ProgressLine progress;
    progress.begin("verify", 100);
    progress.update(50, "");
    // Drops what the progress line drew, so the comparison below sees only the blanking and the
    // new line.
    console.clear();
    print_line("x");
    // The 60 spaces match the capture's width, and the blanking comes before the colour switch.
    EXPECT_EQ(console.text(), "\r" + std::string(60, ' ') + "\r<Default>x" + eol + "<Default>");
}

TEST(ConsoleOutput, NothingIsBlankedWhenRedirected)
{
    ConsoleCapture console;
    ProgressLine progress;
    progress.begin("verify", 100);
    progress.update(50, "");
    print_line("x");
    // Neither the progress updates nor a carriage return may show up in redirected output.
    EXPECT_EQ(console.text(), "x\n");
}

TEST(ConsoleOutput, ErrorLinesGoToStandardErrorAndTheLog)
{
    TemporaryRunLog log;
    ConsoleCapture console("", true, 80);
    print_line("  report", Cyan);
    print_error_line("--size needs a value - see 'tamsic --help'");
    EXPECT_EQ(console.text(), "<Cyan>  report" + eol + "<Default>");
    EXPECT_EQ(console.errors(), "--size needs a value - see 'tamsic --help'\n");
    // Searches for the two lines together, so their order is checked while other log text is
    // allowed.
    EXPECT_NE(log.contents().find("  report\n--size needs a value - see 'tamsic --help'\n"), std::string::npos);
}

TEST(ConsoleOutput, AReportMovedToStandardErrorIsPlain)
{
    ConsoleCapture console("", true, 80);
    // The capture starts attached with colours, so the plain line below proves that this call
    // turns both off.
    console_report_to_error_stream();
    print_line("  table", Cyan);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(console.errors(), "  table\n");
}

TEST(ConsoleOutput, NoColorOfAnyValueAndADumbTerminalAskForPlainText)
{
    // An empty NO_COLOR still counts as set, and "dumber" shows that TERM must match the whole
    // word.
    const struct {
        const char* no_color;
        const char* term;
        bool plain;
    } cases[] = {
        {nullptr, nullptr, false}, {nullptr, "xterm-256color", false}, {"", "xterm", true},
        {"1", nullptr, true},      {nullptr, "dumb", true},            {nullptr, "dumber", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_text_requested(c.no_color, c.term), c.plain)
            << (c.no_color ? c.no_color : "(unset)") << " " << (c.term ? c.term : "(unset)");
    }
}
