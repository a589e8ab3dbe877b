// Where a machine-readable report goes: a file, or standard output for "-".
#pragma once

#include <string>

// "-": standard output, which then carries this text alone (the console
// report was sent to standard error). Otherwise write_output_file: a file
// is replaced only by the complete text, a device or FIFO written into.
bool write_report_data(const std::string& path, const std::string& text, std::string& error);
