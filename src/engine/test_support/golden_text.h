// Test helper: golden texts kept under testdata/, compared byte for byte.
#pragma once

#include <string>

// Contents of <name> under src/, with CR LF read as LF; empty when missing.
std::string read_golden(const std::string& name);

// Output of a console capture with CR LF turned into LF, so that the same
// golden serves the Windows build, whose attached line end is CR LF.
std::string unix_line_ends(const std::string& text);
