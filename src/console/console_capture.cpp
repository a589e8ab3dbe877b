/*
 * Lets tests read what the console and the run log received. ConsoleCapture points the console at
 * its own string streams and its destructor puts the defaults back, so the console never keeps
 * pointers to destroyed streams. TemporaryRunLog opens a run log under a fresh temporary name,
 * then closes and deletes it.
 */
#include "console/console_capture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "console/prompts.h"
#include "console/run_log.h"

namespace {

void write_tag(std::ostream& out, int colour)
{
    out << '<' << colour_name(colour) << '>';
}

}  // namespace

const char* colour_name(int colour)
{
    // The order must match the Colour enum, whose value is the index. Values outside 0 to 11, such
    // as 12 or -1, give Default.
    static const char* const names[] = {"Default", "DarkGrey", "DarkRed", "DarkGreen", "DarkYellow", "DarkCyan",
                                        "DarkMagenta", "White", "Red", "Green", "Yellow", "Cyan"};
    return colour >= 0 && colour < 12 ? names[colour] : names[0];
}

ConsoleCapture::ConsoleCapture(const std::string& input, bool attached, int width, bool plain) : in(input)
{
    ConsoleStreams streams;
    streams.out = &out;
    streams.in = &in;
    streams.err = &err;
    streams.attached = attached;
    streams.plain = plain;
    streams.width = width;
    streams.colour_writer = write_tag;
    console_use_streams(streams);
    // A capture that read to the end of its input must not leave the flag set for the next one.
    input_closed = false;
}

ConsoleCapture::~ConsoleCapture()
{
    console_use_streams(ConsoleStreams{});
    input_closed = false;
}

TemporaryRunLog::TemporaryRunLog()
{
    static unsigned serial = 0;
    // The random part separates test processes, the serial separates logs within one process.
    const auto folder = std::filesystem::temp_directory_path();
    file = (folder / ("orvalen_test_" + std::to_string(std::random_device{}()) + "_" + std::to_string(++serial) +
                      ".log"))
               .string();
    open_run_log(file);
}

TemporaryRunLog::~TemporaryRunLog()
{
    // Closed before removal, since Windows does not normally delete a file that is still open.
    close_run_log();
    std::remove(file.c_str());
}

std::string TemporaryRunLog::contents() const
{
    std::ifstream in(file);  // text mode, as it was written
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
