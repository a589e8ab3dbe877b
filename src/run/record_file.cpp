#include "run/record_file.h"

#include <atomic>

#include "console/console.h"
#include "run/run_options.h"

namespace {
std::atomic<bool> record_missing{false};  // the stop watchdog writes records too
}

bool write_record_file(const std::string& path, const std::string& text, const std::string& what)
{
    std::string error;
    if (write_report_data(path, text, error)) return true;
    record_missing = true;
    print_error_line("  Could not write the " + what + ": " + error);
    return false;
}

bool a_record_is_missing()
{
    return record_missing;
}

int status_with_records(int status)
{
    return status == status_pass && record_missing ? status_record_missing : status;
}
