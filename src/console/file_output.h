// The one writer of every file the program writes for others to read (the
// JSON report, the metrics, the page, the list): it knows what a name
// holds, checks every write, and never leaves an older file standing in
// place of one it could not write.
#pragma once

#include <string>

// Writes `text` to `path` through a temporary file beside it that is then
// renamed over `path`, so a reader sees the old file or the whole new one.
// The temporary file's name cannot be guessed (see temporary_name) and it
// is created exclusively, so it is never another's file or a planted link;
// on every failure it is removed and `error` gives the reason.
bool write_file_atomically(const std::string& path, const std::string& text, std::string& error);

// Writes `text` where `path` points, as what it holds asks: a regular file
// (or a new name) is replaced atomically, following a link the system's
// rule lets this program follow; a character device, FIFO or terminal is
// written into; anything else is refused. When a file cannot be replaced,
// the old one is removed, and `error` says so too.
bool write_output_file(const std::string& path, const std::string& text, std::string& error);

// Whether `path` can be written as write_output_file would, before any work
// is done: what it names is not refused, and the folder a file would go in
// exists and takes files. False with the reason in `error` ("it is a
// folder", "its folder 'out': No such file or directory").
bool check_output_path(const std::string& path, std::string& error);

// The name of a temporary file for `path`: beside it, with `token` (the
// unguessable part) in its name, the target's own name cut (at a
// character's start) where the whole would be longer than a name may be.
std::string temporary_name(const std::string& path, const std::string& token);
