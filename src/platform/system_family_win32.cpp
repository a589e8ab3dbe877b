/*
 * Gives the fixed answer that the system is Windows.
 */
#include "platform/system_family.h"

namespace platform {

bool on_windows()
{
    return true;
}

}  // namespace platform
