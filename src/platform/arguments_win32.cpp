/*
 * Takes the arguments from the process's UTF-16 command line and converts each to UTF-8.
 */
#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/text_conversion.h"

namespace platform {

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A count that differs from argc means the two readings split the line differently, so argv is
    // used.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);  // the C runtime's reading, as a last resort
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(wide_to_narrow(wide[i], NarrowEncoding::Utf8));
    // One LocalFree releases the pointer array and its strings, hence only after the conversion.
    LocalFree(wide);
    return arguments;
}

}  // namespace platform
