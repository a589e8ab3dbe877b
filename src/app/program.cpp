#include "app/program.h"

#include <string>

#include "app/command_line.h"
#include "app/log_folder.h"
#include "app/log_retention.h"
#include "app/shop_file.h"
#include "app/usage.h"
#include "console/console.h"
#include "console/run_log.h"
#include "console/stop_watchdog.h"
#include "run/self_test.h"
#include "platform/paths.h"
#include "run/metrics_file.h"
#include "run/not_tested_record.h"
#include "run/record_file.h"
#include "wizard/wizard.h"

namespace {

void open_log(const std::string& log_dir, bool demo)
{
    std::string error;
    if (!open_log_in_best_folder(log_dir, "tamsic_" + local_timestamp_compact(), error))
        print_line("No log file for this run: " + error, Yellow);
    log_line(log_header_line(demo));
}

// Standard output carries a JSON report or CSV for a script; the report
// for people then goes to standard error.
bool data_on_standard_output(const CommandLine& line)
{
    if (line.action == Action::List) return line.list.json_path == "-" || line.list.csv;
    if (line.action == Action::Run) return line.run.json_path == "-";
    return false;
}

int refuse_command_line(const CommandLine& line)
{
    print_error_line(line.error + " - see '" + platform::program_file_name() + " --help'");
    if (line.run_asked) record_not_tested(NotTested::BadArguments, line.error, line.run, nullptr, -1);
    return status_nothing_tested;
}

// A run whose sweep does not answer a stop request can still be ended,
// with its record and the metrics file.
void watch_unanswered_stops(const CommandLine& line)
{
    std::string error;
    if (!start_stop_watchdog(error)) log_line("  A test stuck in the driver could not be ended: " + error);
    if (line.run_asked && !line.run.prom_path.empty()) {
        const std::string path = line.run.prom_path;
        set_closing_writer([path] { write_metrics_file(path); });
    }
}

// The job of this run: the command line's options over the shop file's.
// A shop file that cannot be used in full is told, and the run goes on.
JobFacts job_of_run(const CommandLine& line)
{
    JobFacts from_file;
    const std::string path = line.shop_file.empty() ? find_shop_file() : line.shop_file;
    std::string error;
    if (!path.empty() && !read_shop_file(path, from_file, error)) print_line("  Shop file: " + error, Yellow);
    return job_over(from_file, line.job);
}

int run_action(const CommandLine& line)
{
    if (!line.error.empty()) return refuse_command_line(line);
    switch (line.action) {
    case Action::Usage:
        print_usage();
        return 0;
    case Action::Version:
        print_version();
        return 0;
    case Action::SelfTest:
        return run_self_test() ? 0 : 1;
    case Action::Run: {
        UnattendedOptions run = line.run;
        run.settings.job = job_of_run(line);
        return run_unattended(run);
    }
    case Action::List:
        return list_gpus(line.list);
    case Action::Wizard:
        break;
    }
    return run_wizard(line.demo, line.json_path, line.html_path, job_of_run(line), line.allow_software);
}

}  // namespace

int run_program(int argc, const char* const* argv)
{
    // The scan writes nothing, so it may come first and decide where the
    // console report goes.
    CommandLine line = scan_arguments(argc, argv);
    refuse_unwritable_outputs(line);
    const bool data_out = data_on_standard_output(line);
    // A refused command line gets one line on standard error: nothing may
    // reach the terminal beside it, not even a window title.
    console_init(data_out || !line.error.empty());
    if (data_out) console_report_to_error_stream();
    register_stop_flag(&stop_requested);
    open_log(line.log_dir, line.demo);
    // A refused command line touches nothing.
    if (line.error.empty() && line.keep_log_days > 0) remove_expired_run_files(log_path(), line.keep_log_days);
    watch_unanswered_stops(line);
    const int status = run_action(line);
    set_closing_writer(nullptr);
    // Once, after every card: a refused or stopped run is written too.
    if (line.run_asked && !line.run.prom_path.empty()) write_metrics_file(line.run.prom_path);
    console_shutdown();
    return status_with_records(status);
}
