/*
 * Gives the fixed answer that the system is not Windows.
 */
#include "platform/system_family.h"

namespace platform {

bool on_windows()
{
    return false;
}

}  // namespace platform
