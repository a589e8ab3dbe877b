#include "wizard/input_end.h"

#include "console/console.h"

bool leave_because_input_ended()
{
    if (!input_closed) return false;
    // Without this the note would continue on the line of an unanswered prompt.
    end_open_prompt_line();
    print_line("  Standard input has ended - leaving the wizard.", DarkGrey);
    return true;
}

void print_test_not_started()
{
    print_line("  Cancelled - the test was not started.", DarkYellow);
    if (input_closed)
        print_line("  Input ended: every question took its default, and the checklist's default is No.",
                   DarkYellow);
}
