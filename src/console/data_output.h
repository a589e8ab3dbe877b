// Where a machine-readable report goes: a file, or standard output for "-".
#pragma once

#include <string>

// "-": standard output, which then carries this text alone (the console
// report was sent to standard error). Otherwise the file is replaced only
// by the complete text (write_file_atomically).
bool write_report_data(const std::string& path, const std::string& text, std::string& error);
