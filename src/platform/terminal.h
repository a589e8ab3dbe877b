// The console window or terminal behind standard output: colours, width,
// output code page and title.
#pragma once

#include <iosfwd>
#include <string>

namespace platform {

struct TerminalInfo {
    bool attached = false;  // standard output is a console / terminal
    int width = 80;         // visible columns, unclamped
};

// Looks at standard output once and remembers what it needs to restore
// colours later.
// On POSIX it also ignores SIGPIPE, so that a write to a closed pipe fails
// like any other console write instead of ending the program.
TerminalInfo open_terminal();

// Switches the colour of what is written next to `out`. Colour 0 and any
// value outside 0..11 mean the colours found at start-up.
void apply_colour(std::ostream& out, int colour);

// Line end written after each line while a console is attached.
const char* attached_line_end();

// Console output code page; 0 when it cannot be read. Consoles without code
// pages (POSIX terminals) report 65001, so nothing is switched.
unsigned output_code_page();
void set_output_code_page(unsigned code_page);

// Window title, UTF-8. A POSIX terminal keeps the title it had on its title
// stack, so that restore_terminal_title can give it back.
void set_terminal_title(const std::string& title);
void restore_terminal_title();

// For a program about to die of a signal: colours and title as they were
// found. Only async-signal-safe calls.
void restore_terminal_after_signal();

// Writes text to the console when standard output is one that takes text
// through the system rather than as bytes (a Windows console, which gets it
// as UTF-16 whatever the C runtime's code page). False when the caller
// should write the bytes to its stream instead. Write failures are ignored.
bool write_console_text(const std::string& utf8);

// Moves the console's cursor `lines` lines up, to the start of that line,
// so that lines written before can be written over (live lines).
void move_cursor_up(std::ostream& out, int lines);

}  // namespace platform
