#include "engine/self_test.h"

#include "console/console.h"

bool run_self_test()
{
    print_line("  The engine self-test is not built yet.", Yellow);
    return false;
}
