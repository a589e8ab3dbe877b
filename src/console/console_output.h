// Every visible line goes through here; each is copied to the run log.
#pragma once

#include <iosfwd>
#include <string>

enum Colour {
    Default = 0,
    DarkGrey,
    DarkRed,
    DarkGreen,
    DarkYellow,
    DarkCyan,
    DarkMagenta,
    White,
    Red,
    Green,
    Yellow,
    Cyan,
};

class ProgressLine;

// Process-wide console state, set by console_init.
extern bool console_attached;
extern int console_width;
extern ProgressLine* current_progress_line;

// `plain`: no colours and no title, whatever the terminal (NO_COLOR,
// TERM=dumb, or standard output carrying data rather than the report).
void console_init(bool plain = false);
void console_shutdown();  // closes the run log, restores the code page

// True when the environment asks for text without colour or terminal
// sequences: NO_COLOR set to any value, or TERM=dumb.
bool plain_text_requested(const char* no_color, const char* term);

// Whether lines may be drawn over (cursor moves): a console is attached and
// plain text was not asked for.
bool console_redraws_in_place();

// From here on the report goes to standard error, plain: standard output
// then carries data (a JSON report or CSV) that a script reads.
void console_report_to_error_stream();

// A line for the caller rather than the report (a refused command line, no
// usable GPU): on standard error, plain, and copied to the run log.
void print_error_line(const std::string& text);

void print_line(const std::string& text, Colour colour = Default, bool to_log = true);
void print_blank_line();
// "  Label ................ value": the label dotted out to one column.
std::string field_text(const std::string& label, const std::string& value);
void print_field(const std::string& label, const std::string& value, Colour colour = Default);
void print_heading(const std::string& title);
void print_rule();
void print_prompt(const std::string& text);
// Ends, on the console only, a prompt line that no answer ended.
void end_open_prompt_line();
void hide_progress_line();

// Stream all console text goes to (standard output unless a test swaps it).
std::ostream& console_out();
void console_write(const std::string& bytes);  // write and flush

// Test seam: output and input streams, attached flag and width, and how a
// colour switch is rendered. Passing nullptr streams restores the defaults.
using ColourWriter = void (*)(std::ostream& out, int colour);
struct ConsoleStreams {
    std::ostream* out = nullptr;
    std::istream* in = nullptr;
    std::ostream* err = nullptr;
    bool attached = false;
    bool plain = false;  // attached, but NO_COLOR or TERM=dumb
    int width = 80;
    ColourWriter colour_writer = nullptr;  // nullptr: the platform's colours
};
void console_use_streams(const ConsoleStreams& streams);
std::istream& console_in();
