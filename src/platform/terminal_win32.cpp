/*
 * Drives the console behind standard output through the Windows console calls. open_terminal must
 * run first: it stores the output handle, the colours found and whether a console is there, and
 * the colour, cursor and text functions work from that shared state. Colour and cursor changes act
 * on the console directly, so both flush the stream beforehand.
 */
#include "platform/terminal.h"

#include <windows.h>

#include <ostream>
#include <string>

#include "platform/text_conversion.h"

namespace platform {

namespace {
HANDLE output = INVALID_HANDLE_VALUE;
// Grey on black, used as the restore colour when open_terminal could not read the console's own.
WORD saved_attributes = 7;
bool output_is_console = false;
}  // namespace

TerminalInfo open_terminal()
{
    TerminalInfo info;
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleScreenBufferInfo(output, &buffer)) {
        saved_attributes = buffer.wAttributes;
        info.attached = true;
        output_is_console = true;
        // Both window edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns.
        info.width = buffer.srWindow.Right - buffer.srWindow.Left + 1;
    }
    return info;
}

void apply_colour(std::ostream& out, int colour)
{
    static const WORD words[] = {
        0,
        FOREGROUND_INTENSITY,
        FOREGROUND_RED,
        FOREGROUND_GREEN,
        FOREGROUND_RED | FOREGROUND_GREEN,
        FOREGROUND_GREEN | FOREGROUND_BLUE,
        FOREGROUND_RED | FOREGROUND_BLUE,
        FOREGROUND_INTENSITY | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE,
        FOREGROUND_INTENSITY | FOREGROUND_RED,
        FOREGROUND_INTENSITY | FOREGROUND_GREEN,
        FOREGROUND_INTENSITY | FOREGROUND_RED | FOREGROUND_GREEN,
        FOREGROUND_INTENSITY | FOREGROUND_GREEN | FOREGROUND_BLUE,
    };
    // Text already in the stream must come out in the colour it was written in.
    out.flush();
    // Entry 0 of the table is never picked: 0, negatives and 12 upwards take the saved colours.
    const WORD word = colour > 0 && colour < 12 ? words[colour] : saved_attributes;
    SetConsoleTextAttribute(output, word);
}

const char* attached_line_end()
{
    return "\r\n";
}

unsigned output_code_page()
{
    return GetConsoleOutputCP();
}

void set_output_code_page(unsigned code_page)
{
    SetConsoleOutputCP(code_page);
}

void set_terminal_title(const std::string& title)
{
    SetConsoleTitleW(utf8_to_wide(title).c_str());
}

// The console window's title stays as set; the window usually closes with
// the program.
void restore_terminal_title() {}

void restore_terminal_after_signal() {}

void move_cursor_up(std::ostream& out, int lines)
{
    // The cursor position read below must already include text still waiting in the stream.
    out.flush();
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (!output_is_console || !GetConsoleScreenBufferInfo(output, &buffer)) return;
    COORD at = buffer.dwCursorPosition;
    at.X = 0;
    // Stops at the buffer's top row: from row 5, 2 lines up gives row 3 and 8 lines up gives row
    // 0.
    at.Y = static_cast<SHORT>(at.Y > lines ? at.Y - lines : 0);
    SetConsoleCursorPosition(output, at);
}

bool write_console_text(const std::string& utf8)
{
    if (!output_is_console) return false;
    // The text bypasses any stream, so text still buffered in one would appear after it.
    const std::wstring wide = utf8_to_wide(utf8);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return true;
}

}  // namespace platform
