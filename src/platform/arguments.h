// The command line as UTF-8 text, whatever the system hands to main().
#pragma once

#include <string>
#include <vector>

namespace platform {

// argv as UTF-8: unchanged on POSIX; on Windows read again in UTF-16 from
// the system, since main()'s arguments are in the ANSI code page and lose
// every character it cannot hold.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace platform
