#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace platform {

namespace {

// A standard descriptor that the caller closed would be handed to the next
// file the program opens (the run log), and console text would land in it.
// Parking /dev/null on each closed one keeps 0, 1 and 2 what they claim to be.
void keep_standard_descriptors_open()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        int parked = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (parked >= 0 && parked != descriptor) {
            dup2(parked, descriptor);
            close(parked);
        }
    }
}

// Set once the old title is on the terminal's title stack.
volatile sig_atomic_t title_pushed = 0;

void write_to_terminal(const char* bytes, std::size_t length)
{
    // Straight to the descriptor, so it never mixes with buffered text.
    ssize_t ignored = ::write(STDOUT_FILENO, bytes, length);
    (void)ignored;
}

}  // namespace

TerminalInfo open_terminal()
{
    keep_standard_descriptors_open();
    signal(SIGPIPE, SIG_IGN);
    TerminalInfo info;
    if (!isatty(STDOUT_FILENO)) return info;
    info.attached = true;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) info.width = size.ws_col;
    return info;
}

void apply_colour(std::ostream& out, int colour)
{
    // SGR codes of the console's twelve colours; 0 resets to the terminal's own.
    static const char* const codes[] = {"0", "90", "31", "32", "33", "36", "35", "97", "91", "92", "93", "96"};
    const char* code = colour >= 0 && colour < 12 ? codes[colour] : codes[0];
    out << "\x1b[" << code << 'm';
    out.flush();
}

const char* attached_line_end()
{
    return "\n";
}

unsigned output_code_page()
{
    return 65001;  // terminals here speak UTF-8; nothing to switch
}

void set_output_code_page(unsigned) {}

void set_terminal_title(const std::string& title)
{
    if (!isatty(STDOUT_FILENO)) return;
    if (title_pushed == 0) {
        static const char push[] = "\x1b[22;0t";  // xterm: save icon and window title
        write_to_terminal(push, sizeof push - 1);
        title_pushed = 1;
    }
    const std::string sequence = "\x1b]0;" + title + "\x07";
    write_to_terminal(sequence.data(), sequence.size());
}

void restore_terminal_title()
{
    if (title_pushed == 0) return;
    title_pushed = 0;
    static const char pop[] = "\x1b[23;0t";
    write_to_terminal(pop, sizeof pop - 1);
}

void restore_terminal_after_signal()
{
    if (title_pushed == 0) return;  // the terminal was never touched
    static const char reset_colour[] = "\x1b[0m";
    write_to_terminal(reset_colour, sizeof reset_colour - 1);
    restore_terminal_title();
}

bool write_console_text(const std::string&)
{
    return false;  // terminals take UTF-8 bytes through the stream
}

void move_cursor_up(std::ostream& out, int lines)
{
    if (lines > 0) out << "\r\x1b[" << lines << 'A' << std::flush;
}

}  // namespace platform
