/*
 * Lets a prompt loop stop once standard input is closed, and tells the user why.
 */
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
