// The machine's own name, as monitoring systems label a node's series.
#pragma once

#include <string>

namespace platform {

// The host name (Linux) or the computer's DNS host name (Windows), in
// UTF-8; empty when the system does not tell.
std::string host_name();

}  // namespace platform
