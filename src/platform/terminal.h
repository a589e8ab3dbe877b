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

// Window title, UTF-8.
void set_terminal_title(const std::string& title);

}  // namespace platform
