/*
 * Prints one yellow line, asks for no input and returns 1.
 */
#include "wizard/main_menu.h"

#include "console/console.h"

int run_wizard()
{
    print_line("  The wizard is not built yet.", Yellow);
    return 1;
}
