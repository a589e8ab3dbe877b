// Where the program lives and how folders are made.
#pragma once

#include <string>

namespace platform {

// Directory of the running executable with its trailing separator, in the
// narrow encoding that file functions accept; empty when unknown.
std::string exe_directory();

// The program's file name as the user types it: tamsic.exe or tamsic.
const char* program_file_name();

// Separator placed between a folder and a file name.
char path_separator();

// Creates one folder; false when it could not be made (it may exist already).
bool make_directory(const std::string& path);

// Creates an empty file that must not exist yet (O_EXCL / CREATE_NEW), so
// two programs can never both claim the same name.
enum class NewFile { Created, NameTaken, Failed };
NewFile create_new_file(const std::string& path);

// A narrow path as UTF-8 text for the console (it is in the ANSI code page
// on Windows, already UTF-8 on POSIX).
std::string path_text(const std::string& path);

// Whether the program may keep its logs in `path`: a folder it can write to
// and, on Linux, not under /usr, which stays read-only by convention.
bool is_writable_directory(const std::string& path);

// The user's folder for state such as logs ($XDG_STATE_HOME, else
// ~/.local/state on Linux); empty when there is none (always on Windows).
std::string user_state_directory();

// Moves `from` over `to`, replacing `to` in one step when it exists.
bool replace_file(const std::string& from, const std::string& to, std::string& error);

}  // namespace platform
