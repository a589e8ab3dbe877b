// Where the run log goes.
#pragma once

#include <string>

// The `logs` folder beside the executable; when that cannot be written (an
// installed package in /usr/bin), orvalen/logs in the user's state folder
// ($XDG_STATE_HOME or ~/.local/state). The folder is created.
std::string choose_log_folder();
