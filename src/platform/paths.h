// Where the program lives and how folders are made.
#pragma once

#include <string>

namespace platform {

// Directory of the running executable with its trailing separator, in
// UTF-8 like every path the program handles; empty when unknown.
std::string exe_directory();

// The program's file name as the user types it: tamsic.exe or tamsic.
const char* program_file_name();

// Separator placed between a folder and a file name.
char path_separator();

// Whether the program may keep its logs in `path`: a folder it can write to
// and, on Linux, not under /usr, which stays read-only by convention. When
// not, `error` says why.
bool is_writable_directory(const std::string& path, std::string& error);

// The user's folder for state such as logs ($XDG_STATE_HOME, else
// ~/.local/state on Linux); empty when there is none (always on Windows).
std::string user_state_directory();

// The user's folder for settings ($XDG_CONFIG_HOME, else ~/.config on
// Linux; %APPDATA% on Windows); empty when there is none.
std::string user_config_directory();

}  // namespace platform
