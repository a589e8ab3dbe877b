#include "app/program.h"

#include <string>

#include "app/log_folder.h"
#include "app/run_arguments.h"
#include "app/usage.h"
#include "console/console.h"
#include "engine/self_test.h"
#include "platform/paths.h"
#include "wizard/wizard.h"

CommandLine scan_arguments(int argc, const char* const* argv)
{
    CommandLine result;
    bool run = false;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = to_lower(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            result.action = Action::Usage;
            return result;
        }
        if (argument == "--version" || argument == "-v") {
            result.action = Action::Version;
            return result;
        }
        if (argument == "--selftest") {
            result.action = Action::SelfTest;
            return result;
        }
        if (argument == "--demo") result.demo = true;
        if (argument == "--run") run = true;
        if (argument == "--list") list = true;
        if (argument == "--json" && i + 1 < argc) result.json_path = argv[++i];
        if (argument == "--log-dir" && i + 1 < argc) result.log_dir = argv[++i];
    }
    if (run) {
        result.action = Action::Run;
        parse_run_arguments(argc, argv, result.run, result.error);
    } else if (list) {
        result.action = Action::List;
    }
    return result;
}

namespace {

void open_log(const std::string& log_dir, bool demo)
{
    std::string error;
    if (!open_log_in_best_folder(log_dir, "tamsic_" + local_timestamp_compact(), error))
        print_line("No log file for this run: " + error, Yellow);
    log_line(format_text("%s v%s - %s - %s - started %s%s", product_name, product_version, product_maker,
                         product_tagline, local_timestamp().c_str(), demo ? " (demo mode)" : ""));
}

int run_action(const CommandLine& command_line)
{
    if (!command_line.error.empty()) {
        print_line(command_line.error + " - see '" + platform::program_file_name() + " --help'", Red);
        return status_nothing_tested;
    }
    switch (command_line.action) {
    case Action::Usage:
        print_usage();
        return 0;
    case Action::Version:
        print_version();
        return 0;
    case Action::SelfTest:
        return run_self_test() ? 0 : 1;
    case Action::Run:
        return run_unattended(command_line.run);
    case Action::List:
        return list_gpus(command_line.demo);
    case Action::Wizard:
        break;
    }
    return run_wizard(command_line.demo, command_line.json_path);
}

}  // namespace

int run_program(int argc, const char* const* argv)
{
    console_init();
    register_stop_flag(&stop_requested);
    const CommandLine command_line = scan_arguments(argc, argv);
    open_log(command_line.log_dir, command_line.demo);
    const int status = run_action(command_line);
    console_shutdown();
    return status;
}
