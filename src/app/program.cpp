#include "app/program.h"

#include <string>

#include "app/usage.h"
#include "console/console.h"
#include "engine/self_test.h"
#include "platform/paths.h"
#include "wizard/wizard.h"

CommandLine scan_arguments(int argc, const char* const* argv)
{
    CommandLine result;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = to_lower(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            result.action = Action::Usage;
            break;
        }
        if (argument == "--version" || argument == "-v") {
            result.action = Action::Version;
            break;
        }
        if (argument == "--selftest") {
            result.action = Action::SelfTest;
            break;
        }
        if (argument == "--demo") result.demo = true;
    }
    return result;
}

namespace {

void open_log(bool demo)
{
    const std::string folder = exe_directory() + "logs";
    platform::make_directory(folder);  // usually exists already
    open_run_log_named(folder + platform::path_separator() + "tamsic_" + local_timestamp_compact());
    log_line(format_text("%s v%s - %s - %s - started %s%s", product_name, product_version, product_maker,
                         product_tagline, local_timestamp().c_str(), demo ? " (demo mode)" : ""));
}

int run_action(const CommandLine& command_line)
{
    switch (command_line.action) {
    case Action::Usage:
        print_usage();
        return 0;
    case Action::Version:
        print_version();
        return 0;
    case Action::SelfTest:
        return run_self_test() ? 0 : 1;
    case Action::Wizard:
        break;
    }
    return run_wizard(command_line.demo);
}

}  // namespace

int run_program(int argc, const char* const* argv)
{
    console_init();
    register_stop_flag(&stop_requested);
    const CommandLine command_line = scan_arguments(argc, argv);
    open_log(command_line.demo);
    const int status = run_action(command_line);
    console_shutdown();
    return status;
}
