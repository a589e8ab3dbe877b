#include "console/data_output.h"

#include <cstdio>

#include "console/file_output.h"

bool write_report_data(const std::string& path, const std::string& text, std::string& error)
{
    if (path != "-") return write_output_file(path, text, error);
    // Text mode, as every console line: CR LF line ends on Windows.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written) error = "cannot write to standard output";
    return written;
}
