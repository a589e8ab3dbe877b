// The one gate for text the program did not write itself: arguments, the
// shop file, what a driver or the system reports. Past it a text is one
// line of valid UTF-8 without control characters, so the console, the log,
// the reports and file names can take it as it is.
#pragma once

#include <cstddef>
#include <string>

// What stands in for every byte that is not valid UTF-8 and for every
// control character (C0, DEL, C1, line and paragraph separators, the
// bidirectional overrides that reorder a line on screen): U+FFFD.
constexpr const char* outside_replacement = "\xEF\xBF\xBD";

std::string outside_text(const std::string& text);
// outside_text of a fixed-size buffer that a driver filled: up to its first
// NUL, never past its end.
std::string driver_text(const char* buffer, std::size_t size);

// Every run's result line, and only it, starts with this.
constexpr const char* result_line_mark = "RESULT|";
// A log line that cannot pass for a result line: one that starts with the
// mark gets a blank in front of it.
std::string not_a_result_line(const std::string& text);
