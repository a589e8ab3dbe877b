// Ctrl+C / Ctrl+Break delivery. The handler runs on whatever thread the
// system uses; it must only touch atomics.
#pragma once

namespace platform {

enum class ControlEvent { Interrupt, Break, Close };

// Returns true when the event was consumed; false lets the system end the
// process the way an interrupted console program ends.
using ControlHandler = bool (*)(ControlEvent event);

void install_control_handler(ControlHandler handler);

}  // namespace platform
