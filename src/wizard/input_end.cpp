#include "wizard/input_end.h"

#include "console/console.h"

bool leave_because_input_ended()
{
    if (!input_closed) return false;
    print_line("  Standard input has ended - leaving the wizard.", DarkGrey);
    return true;
}
