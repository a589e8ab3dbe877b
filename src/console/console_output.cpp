#include "console/console_output.h"

#include <cstdlib>
#include <iostream>

#include "console/run_log.h"
#include "console/stop_request.h"
#include "platform/terminal.h"

bool console_attached = false;
int console_width = 80;
ProgressLine* current_progress_line = nullptr;

namespace {

const unsigned utf8_code_page = 65001;
// Zero means no code page was saved, and then console_shutdown leaves the setting alone.
unsigned saved_code_page = 0;

std::ostream* out_stream = &std::cout;
std::istream* in_stream = &std::cin;
std::ostream* error_stream = &std::cerr;
bool colours_on = false;
ColourWriter colour_writer = platform::apply_colour;

// A prompt was written and nothing has ended its line on the console (an
// answer from a pipe or an ended input is not echoed).
bool prompt_line_open = false;

int clamp_width(int width)
{
    // Widths are held to 60 through 160: 50 becomes 60 and 200 becomes 160.
    return width < 60 ? 60 : width > 160 ? 160 : width;
}

void set_colour(int colour)
{
    if (colours_on) colour_writer(*out_stream, colour);
}

void write_error_line(const std::string& text);

}  // namespace

std::ostream& console_out()
{
    return *out_stream;
}

std::istream& console_in()
{
    return *in_stream;
}

void console_write(const std::string& bytes)
{
    // A Windows console takes the text as UTF-16 from the system, so any
    // character shows whatever the C runtime does with its code page. Write
    // failures (a closed pipe, a terminal gone) are ignored: the run goes on
    // and its log is still written.
    if (out_stream == &std::cout && console_attached && platform::write_console_text(bytes)) return;
    out_stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_stream->flush();
}

void console_use_streams(const ConsoleStreams& streams)
{
    out_stream = streams.out ? streams.out : &std::cout;
    in_stream = streams.in ? streams.in : &std::cin;
    error_stream = streams.err ? streams.err : &std::cerr;
    console_attached = streams.attached;
    colours_on = streams.attached && !streams.plain;
    console_width = clamp_width(streams.width);
    colour_writer = streams.colour_writer ? streams.colour_writer : platform::apply_colour;
    current_progress_line = nullptr;
    prompt_line_open = false;
    set_log_trouble_writer(write_error_line);
}

bool plain_text_requested(const char* no_color, const char* term)
{
    return no_color != nullptr || (term != nullptr && std::string(term) == "dumb");
}

void console_init(bool plain)
{
    const platform::TerminalInfo terminal = platform::open_terminal();
    console_attached = terminal.attached;
    console_width = terminal.attached ? clamp_width(terminal.width) : 80;
    plain = plain || plain_text_requested(std::getenv("NO_COLOR"), std::getenv("TERM"));
    colours_on = console_attached && !plain;

    saved_code_page = platform::output_code_page();
    if (saved_code_page != 0 && saved_code_page != utf8_code_page)
        platform::set_output_code_page(utf8_code_page);
    if (!plain) platform::set_terminal_title("Orvalen  -  VRAM Diagnostic  -  Dravenholt");
    platform::install_control_handler(console_control_handler);
    set_log_trouble_writer(write_error_line);
}

void console_shutdown()
{
    close_run_log();
    platform::restore_terminal_title();
    if (saved_code_page != 0 && saved_code_page != utf8_code_page)
        platform::set_output_code_page(saved_code_page);
}

bool console_redraws_in_place()
{
    return colours_on;
}

void console_report_to_error_stream()
{
    // Call this after console_init, which would set both flags again. With out_stream no longer
    // std::cout, console_write also skips the direct console path.
    out_stream = error_stream;
    console_attached = false;
    colours_on = false;
}

namespace {

// Standard error without the copy to the log, for the log's own trouble.
void write_error_line(const std::string& text)
{
    hide_progress_line();
    end_open_prompt_line();
    error_stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    error_stream->put('\n');
    error_stream->flush();
}

}  // namespace

void print_error_line(const std::string& text)
{
    write_error_line(text);
    log_shown_line(text);
}

void print_line(const std::string& text, Colour colour, bool to_log)
{
    hide_progress_line();
    if (console_attached) {
        set_colour(colour);
        console_write(text + platform::attached_line_end());
        set_colour(Default);
    } else {
        console_write(text + '\n');
    }
    prompt_line_open = false;
    if (to_log) log_line(text);
}

void print_blank_line()
{
    print_line(std::string());
}

std::string field_text(const std::string& label, const std::string& value)
{
    std::string line = "  " + label + " ";
    if (line.size() < 26) line.append(26 - line.size(), '.');
    return line + " " + value;
}

void print_field(const std::string& label, const std::string& value, Colour colour)
{
    print_line(field_text(label, value), colour);
}

void print_heading(const std::string& title)
{
    print_line(title, Cyan);
    // The underline has one dash per byte of the title and is kept out of the log.
    print_line(std::string(title.size(), '-'), DarkGrey, false);
}

void print_rule()
{
    print_line(std::string(static_cast<std::size_t>(console_width), '='), DarkGrey);
}

void print_prompt(const std::string& text)
{
    hide_progress_line();
    set_colour(Cyan);
    console_write(text);
    set_colour(Default);
    // Logged without a line end, so that what is logged next continues the prompt's line.
    log_write(text);
    prompt_line_open = true;
}

void end_open_prompt_line()
{
    if (!prompt_line_open) return;
    // Written to the console only; the log is not given this line end.
    console_write(console_attached ? platform::attached_line_end() : "\n");
    prompt_line_open = false;
}

void hide_progress_line()
{
    if (console_attached && current_progress_line != nullptr)
        console_write("\r" + std::string(static_cast<std::size_t>(console_width), ' ') + "\r");
}
