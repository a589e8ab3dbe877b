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

// `path` opened for reading bytes when it is a regular file, without ever
// waiting (a FIFO is refused, not opened until a writer comes); null with
// the reason otherwise.
std::FILE* open_for_reading(const std::string& path, std::string& error);

// Reads the whole of a regular file of at most `max_bytes` bytes into
// `bytes`; false with the reason when it cannot be read, is larger, or is
// not a regular file (a FIFO or a device is refused at once: opening never
// waits for a writer).
bool read_small_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error);

// How an output reaches what its name holds. A regular file, or a name
// nothing holds yet, is replaced whole (through a temporary file beside
// it); a character device, FIFO or terminal is written into, as it stands;
// anything else is refused. A link is followed (to the file it names) only
// where the system's rule for shared folders allows: never a link that
// another user made in a world-writable sticky folder such as /tmp.
enum class OutputWay { Replace, WriteInto, Refuse };
struct OutputTarget {
    OutputWay way = OutputWay::Refuse;
    std::string path;    // what is replaced or opened: a followed link's file
    std::string reason;  // Refuse: why, one line ("it is a folder")
};
OutputTarget output_target(const std::string& path);

// Writes `bytes` into the device, FIFO or terminal at `path` (WriteInto):
// never creates, truncates or replaces it. A FIFO that no program reads is
// refused at once rather than waited for.
bool write_into(const std::string& path, const std::string& bytes, std::string& error);

// Removes a file; false when it could not be removed.
bool remove_file(const std::string& path);

// What is found at `path`.
enum class PathKind { Missing, Folder, Other };
PathKind path_kind(const std::string& path);

// Whether `folder` is a folder this program may create files in; false
// with the system's reason otherwise.
bool folder_takes_files(const std::string& folder, std::string& error);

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

}  // namespace platform
