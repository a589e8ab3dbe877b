// Files that other programs read while this one may still be writing.
#pragma once

#include <string>

// Writes `text` to `path` through a temporary file beside it that is then
// renamed over `path`, so a reader sees the old file or the whole new one.
bool write_file_atomically(const std::string& path, const std::string& text, std::string& error);
