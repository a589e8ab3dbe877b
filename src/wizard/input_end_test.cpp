/*
 * Checks when the wizard reports ended input and that its note never shares a line with a prompt.
 */
#include "wizard/input_end.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_capture.h"

TEST(InputEnd, TheNoteStartsOnALineOfItsOwn)
{
    const std::string note = "  Standard input has ended - leaving the wizard.\n";
    const struct {
        bool blank_line_between;
        const char* expected_before_note;
    } cases[] = {
        {false, "  Try again with different settings? [Y/n]: \n"},  // the prompt line is ended first
        {true, "  Try again with different settings? [Y/n]: \n"},   // already ended by the blank line
    };
    for (const auto& c : cases) {
        // Empty input makes the question take its default, Yes, and leaves the prompt line open.
        // Both cases must give the same text, so a line that is already closed gets no second line
        // break.
        ConsoleCapture console("");
        EXPECT_TRUE(ask_yes_no("  Try again with different settings?", true));
        if (c.blank_line_between) print_blank_line();
        EXPECT_TRUE(leave_because_input_ended());
        EXPECT_EQ(console.text(), c.expected_before_note + note) << c.blank_line_between;
    }

    // The only line is used up here, but no question has gone unanswered yet, so input does not
    // count as ended.
    ConsoleCapture answered("y\n");
    EXPECT_TRUE(ask_yes_no("  Try again with different settings?", true));
    EXPECT_FALSE(leave_because_input_ended());
    EXPECT_EQ(answered.text(), "  Try again with different settings? [Y/n]: ") << "a piped answer is not echoed";
}
