// Test helper: routes the console to strings for the lifetime of the object.
// Colour switches appear in the output as tags such as "<Cyan>".
#pragma once

#include <sstream>
#include <string>

#include "console/console_output.h"

class ConsoleCapture {
public:
    // `plain`: attached, but as under NO_COLOR or TERM=dumb.
    explicit ConsoleCapture(const std::string& input = std::string(), bool attached = false, int width = 80,
                            bool plain = false);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const { return out.str(); }
    std::string errors() const { return err.str(); }  // what went to standard error
    void clear() { out.str(std::string()); }

private:
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
};

const char* colour_name(int colour);

// A temporary run log that is removed again; `contents` reads it back.
class TemporaryRunLog {
public:
    TemporaryRunLog();
    ~TemporaryRunLog();
    std::string contents() const;
    const std::string& path() const { return file; }

private:
    std::string file;
};
