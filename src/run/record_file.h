// The files that carry a run's verdict for a machine (the JSON report, the
// metrics): written through the one writer, and a failure remembered, so
// that the exit status can say the record is missing.
#pragma once

#include <string>

// Writes `text` to `path` ("-": standard output); on failure prints
// "  Could not write the <what>: <reason>" on standard error and remembers
// that a record is missing (the writer has removed an older file).
bool write_record_file(const std::string& path, const std::string& text, const std::string& what);

// Whether some record of this run could not be written.
bool a_record_is_missing();

// `status` with a missing record told: a PASS (0) becomes
// status_record_missing; every other status already says the node is not
// fine and is kept.
int status_with_records(int status);
