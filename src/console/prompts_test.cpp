#include "console/prompts.h"

#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "platform/terminal.h"

namespace {
const std::string eol = platform::attached_line_end();
const std::vector<std::string> four = {"a", "b", "c", "d"};
// Must match `four` entry by entry, as it is the menu those options produce.
const std::string listed = "   1) a\n   2) b\n   3) c\n   4) d\n";
const std::string choice_prompt = "  Select [1-4, Enter = 4]: ";
}  // namespace

TEST(ReadLine, LinesAndEndOfInput)
{
    // Lines are split at '\n' only, so the first keeps its '\r', and the empty second line must
    // not be taken for the end of input.
    ConsoleCapture console("one\r\n\ntwo");
    EXPECT_EQ(read_line(), "one\r");
    EXPECT_EQ(read_line(), "");
    EXPECT_FALSE(input_closed);
    EXPECT_EQ(read_line(), "two");  // last line without a line end
    EXPECT_FALSE(input_closed);
    EXPECT_EQ(read_line(), "");
    EXPECT_TRUE(input_closed);
    EXPECT_EQ(read_line(), "");
}

TEST(ChooseOption, AcceptedAnswers)
{
    // `logged` holds the number as understood, not as typed: "+2" and "02" are both logged as 2.
    // The last row has no input at all and takes the default.
    const struct {
        const char* typed;
        int index;
        const char* logged;
    } cases[] = {
        {"\n", 3, "4"}, {" 2 \n", 1, "2"}, {"+2\n", 1, "2"}, {"02\n", 1, "2"}, {"1\r\n", 0, "1"}, {"", 3, "4"},
    };
    for (const auto& c : cases) {
        TemporaryRunLog log;
        ConsoleCapture console(c.typed);
        EXPECT_EQ(choose_option("", four, 3), c.index) << c.typed;
        EXPECT_EQ(log.contents(), listed + choice_prompt + c.logged + "\n") << c.typed;
    }
}

TEST(ChooseOption, RefusedAnswersWarnAndAskAgain)
{
    // 0 and 5 lie just outside the menu. "1.5", "2x" and "0x2" start with a digit but leave
    // something over. 4294967298 is 2^32 + 2 and would pass as 2 if it were cut to 32 bits.
    const std::string refused[] = {"0", "5", "x", "1.5", "2x", "0x2", "-1", "99999999999999999999", "4294967298"};
    for (const std::string& typed : refused) {
        TemporaryRunLog log;
        // The 3 answers the repeated question, so getting index 2 proves that the first answer was
        // refused and the menu asked again.
        ConsoleCapture console(typed + "\n3\n");
        EXPECT_EQ(choose_option("", four, 3), 2) << typed;
        const std::string warning = "  '" + typed + "' is not a valid choice. Enter a number from 1 to 4.";
        EXPECT_EQ(log.contents(), listed + choice_prompt + warning + "\n" + choice_prompt + "3\n") << typed;
    }
}

TEST(Prompts, RefusedAnswersAreEchoedWholeWithControlBytesShown)
{
    const struct {
        std::string typed;
        const char* shown;
    } cases[] = {
        {std::string("2\0", 2), "2\xEF\xBF\xBD"},
        {std::string("\0" "3", 2), "\xEF\xBF\xBD" "3"},
        {"a\x1b[31mb", "a\xEF\xBF\xBD[31mb"},
        {"x\ty\x7f", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
        {"2\xff", "2\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        ConsoleCapture console(c.typed + "\n\n" + c.typed + "\n\n");
        EXPECT_EQ(choose_option("", four, 3), 3);
        EXPECT_NE(console.text().find(std::string("  '") + c.shown + "' is not a valid choice. Enter a number from 1 to 4.\n"),
                  std::string::npos)
            << c.shown;
        EXPECT_EQ(ask_number("  Minutes", 1, 720, 10), 10);
        EXPECT_NE(console.text().find(std::string("  '") + c.shown + "' is not a valid number. Enter a value from 1 to 720.\n"),
                  std::string::npos)
            << c.shown;
    }
}

TEST(ChooseOption, ListsTitleAndOptions)
{
    ConsoleCapture console("\n", true);
    choose_option("  Pick one", {"first", "second"}, 0);
    // The capture shows colour changes as tags. The prompt has no line end after it, so that the
    // answer is typed on the same line.
    EXPECT_EQ(console.text(),
              "<White>  Pick one" + eol + "<Default><Default>   1) first" + eol + "<Default><Default>   2) second" +
                  eol + "<Default><Cyan>  Select [1-2, Enter = 1]: <Default>");
}

TEST(AskNumber, LimitsAndDefault)
{
    // Both limits are accepted, 1 and 720, while their neighbours 0 and 721 each cost one warning.
    // 4294967297 is 2^32 + 1, which would pass as 1 if it wrapped.
    const struct {
        const char* typed;
        int result;
        int warnings;
    } cases[] = {
        {"\n", 10, 0}, {"720\n", 720, 0}, {"721\n5\n", 5, 1}, {"abc\n\n", 10, 1}, {"0\n1\n", 1, 1},
        {"4294967297\n", 10, 1},  // beyond 32 bits, then end of input takes the default
    };
    for (const auto& c : cases) {
        TemporaryRunLog log;
        ConsoleCapture console(c.typed);
        EXPECT_EQ(ask_number("  Minutes", 1, 720, 10), c.result) << c.typed;
        std::string text = console.text();
        int warnings = 0;
        // Moving one character past each match keeps the search from finding the same warning
        // again.
        for (std::size_t at = 0; (at = text.find("is not a valid number", at)) != std::string::npos; ++at) ++warnings;
        EXPECT_EQ(warnings, c.warnings) << c.typed;
    }
}

TEST(AskNumber, WarningShowsTrimmedAnswer)
{
    TemporaryRunLog log;
    ConsoleCapture console("  abc  \n\n");
    ask_number("  Minutes", 1, 720, 10);
    // The warning follows the prompt on one line because the log receives neither the typed text
    // nor its line end.
    EXPECT_EQ(log.contents(),
              "  Minutes [1-720, Enter = 10]:   'abc' is not a valid number. Enter a value from 1 to 720.\n"
              "  Minutes [1-720, Enter = 10]: 10\n");
}

TEST(AskYesNo, Answers)
{
    // Only whole words count, in any letter case, so "yep" is refused although it starts with y.
    // The row with both flags set shows enter_means_no winning over the default that the prompt
    // displays.
    const struct {
        const char* typed;
        bool default_yes, enter_means_no, result;
        const char* log;
    } cases[] = {
        {"Y\n", false, false, true, "  Go? [y/N]: y\n"},
        {"YES\n", false, false, true, "  Go? [y/N]: y\n"},
        {"Yes\n", false, false, true, "  Go? [y/N]: y\n"},
        {"NO\n", true, false, false, "  Go? [Y/n]: n\n"},
        {"  n \n", true, false, false, "  Go? [Y/n]: n\n"},
        {"\n", true, false, true, "  Go? [Y/n]: y\n"},
        {"\n", false, false, false, "  Go? [y/N]: n\n"},
        {"\n", true, true, false, "  Go? [Y/n]: n\n"},
        {"ja\nyep\ny\n", false, false, true,
         "  Go? [y/N]:   Please answer 'y' or 'n'.\n  Go? [y/N]:   Please answer 'y' or 'n'.\n  Go? [y/N]: y\n"},
    };
    for (const auto& c : cases) {
        TemporaryRunLog log;
        ConsoleCapture console(c.typed);
        EXPECT_EQ(ask_yes_no("  Go?", c.default_yes, c.enter_means_no), c.result) << c.typed;
        EXPECT_EQ(log.contents(), c.log) << c.typed;
    }
}

TEST(Prompts, ClosedInputAnswersEverythingWithDefaults)
{
    TemporaryRunLog log;
    ConsoleCapture console("");
    // This first question meets the end of the input; the ones after it are answered without
    // reading the stream again.
    EXPECT_EQ(choose_option("", four, 2), 2);
    EXPECT_EQ(ask_number("  N", 1, 5, 3), 3);
    EXPECT_TRUE(ask_yes_no("  Q?", true));
    // Here the default is already no, so enter_means_no changes nothing.
    EXPECT_FALSE(ask_yes_no("  C?", false, true));
    EXPECT_TRUE(input_closed);
    EXPECT_EQ(log.contents(), listed + "  Select [1-4, Enter = 3]: 3\n  N [1-5, Enter = 3]: 3\n  Q? [Y/n]: y\n  C? [y/N]: n\n");
}
