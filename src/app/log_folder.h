// Where the run log goes.
#pragma once

#include <string>

// Opens the run log under `file_stem` (a name without folder or ".log") in
// the first folder that takes it: `chosen` alone when the user named one
// (--log-dir, created with the folders above it); otherwise the `logs`
// folder beside the executable, and when that fails in any way (a file
// named logs, a read-only folder, an installed package in /usr/bin)
// orvalen/logs in the user's state folder ($XDG_STATE_HOME or
// ~/.local/state; there is none on Windows). False when no log could be
// opened, with every folder's reason in `error`, one line.
bool open_log_in_best_folder(const std::string& chosen, const std::string& file_stem, std::string& error);
