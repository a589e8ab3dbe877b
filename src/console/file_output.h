// Files that other programs read while this one may still be writing.
#pragma once

#include <string>

// Writes `text` to `path` through a temporary file beside it that is then
// renamed over `path`, so a reader sees the old file or the whole new one.
// The temporary file's name is this process's own (see temporary_name) and
// it is created exclusively, so runs writing the same path at once never
// share one; on every failure it is removed and `error` gives the reason.
bool write_file_atomically(const std::string& path, const std::string& text, std::string& error);

// The name of the `attempt`-th temporary file for `path`: beside it, with
// the process id and the attempt in its name, the target's own name cut
// (at a character's start) where the whole would be longer than a name may be.
std::string temporary_name(const std::string& path, unsigned long process, int attempt);
