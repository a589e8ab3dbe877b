// Files the program writes: created exclusively, moved into place, removed,
// each failure told with the system's own reason. Paths are UTF-8 on every
// system (the Windows side converts them to UTF-16 and long-path form).
#pragma once

#include <cstdio>
#include <string>

namespace platform {

enum class NewFile { Created, NameTaken, Failed };
enum class FileMode { Text, Binary };  // Text: line ends become CR LF on Windows

// Creates `path`, which must not exist yet (O_EXCL / CREATE_NEW), so two
// programs can never both claim one name, and opens it for writing with
// full sharing so that it can be read meanwhile. On success `file` is the
// open stream; otherwise it stays null and `error` holds the reason.
NewFile create_new_file(const std::string& path, FileMode mode, std::FILE*& file, std::string& error);

// Writes and closes `file` with everything flushed to the disk; false with
// the reason on any failure (the stream is closed either way).
bool finish_file(std::FILE* file, std::string& error);

// Moves `from` over `to`, replacing `to` in one step when it exists.
bool replace_file(const std::string& from, const std::string& to, std::string& error);

// `path` opened for reading bytes; null with errno set when it cannot be.
std::FILE* open_for_reading(const std::string& path);

// Reads the whole of a file of at most `max_bytes` bytes into `bytes`; false
// with the reason when it cannot be read or is larger.
bool read_small_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error);

// Removes a file; false when it could not be removed.
bool remove_file(const std::string& path);

// What is found at `path`.
enum class PathKind { Missing, Folder, Other };
PathKind path_kind(const std::string& path);

// Creates one folder; false with the reason when it could not be made.
bool make_directory(const std::string& path, std::string& error);

// `path` made absolute (against the current folder), in the form a user
// types; `path` itself when that cannot be done.
std::string absolute_path(const std::string& path);

// `path` spelled so that two spellings of one file name compare equal:
// absolute, with "." and ".." and doubled separators taken out; on Windows
// also with one separator and one letter case. Links are not followed.
std::string comparable_path(const std::string& path);

// The most bytes a name inside a folder may have (NAME_MAX; Windows counts
// UTF-16 units, which a UTF-8 name never has more of than bytes).
constexpr std::size_t max_file_name_bytes = 255;

// The id of this process, for names no other process picks.
unsigned long process_id();

}  // namespace platform
