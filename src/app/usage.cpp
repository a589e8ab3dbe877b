#include "app/usage.h"

#include "console/console.h"
#include "platform/paths.h"

void print_usage()
{
    static const char* const options[][2] = {
        {"", "Start the interactive wizard (recommended, no arguments needed)"},
        {"--demo", "Walk through the wizard against simulated memory (no GPU needed)"},
        {"--selftest", "Run the built-in engine self-test (works without a GPU)"},
        {"--run OPTIONS", "Test one GPU without any question (for scripts, see below)"},
        {"--list", "List the GPUs as the wizard sees them"},
        {"--version", "Print the version"},
        {"--help", "Print this help"},
    };
    print_line(format_text("%s v%s - %s", product_name, product_version, product_summary), White);
    print_line(format_text("Developed by %s - %s", product_maker, product_tagline), DarkGrey);
    print_blank_line();
    print_line("Usage:");
    const std::string program = platform::program_file_name();
    for (const auto& option : options)
        print_line(format_text("  %s %-14s%s", program.c_str(), option[0], option[1]));
    print_blank_line();
    print_line("The tool is intentionally interactive: it explains each step, recommends a safe");
    print_line("configuration and only starts the test after an explicit confirmation.");
    print_blank_line();
    static const char* const run_options[][2] = {
        {"--gpu <index|bus id>", "the GPU to test (default: the recommended one)"},
        {"--gpu all|<list>", "test at once every GPU without a display, or 0,2,..."},
        {"--profile <name>", "quick, standard (default), thorough or heat-soak"},
        {"--size <80|90|95>", "percent of the free VRAM to test (default 90)"},
        {"--minutes <1-720>", "heat-soak duration (default 10)"},
        {"--allow-display", "also test a GPU that drives a display, or may"},
        {"--json <file|->", "write the JSON report there; - is standard output"},
        {"--verify <how>", "gpu, host or auto (default): where passes are verified"},
        {"--keep-going", "run the whole plan on a failing card, not only the failing sweep"},
        {"--log-dir <folder>", "keep the run log, and the page beside it, in this folder"},
        {"--keep-logs <days>", "first remove this program's logs and pages older than that"},
        {"--html <file>", "write the printable page there (default: beside the log)"},
        {"--no-page", "write no printable page"},
        {"--prom <file>", "write Prometheus metrics there (node_exporter textfile)"},
        {"--api <which>", "cuda, vulkan or auto (default: CUDA for NVIDIA, Vulkan for others)"},
        {"--allow-software", "also list a software Vulkan device (lavapipe); never recommended"},
        {"--demo", "run on the simulated bench"},
    };
    static const char* const job_options[][2] = {
        {"--shop <name>", "the repair shop's name"},
        {"--ticket <id>", "the shop's ticket or job number"},
        {"--customer <name>", "whose card it is"},
        {"--technician <name>", "who tests it"},
        {"--notes <text>", "a line of notes"},
        {"--shop-file <file>", "the shop file (default: tamsic-shop.conf beside the program,"},
        {"", "else in the user's settings folder)"},
    };
    print_line("Options of --run (starting it is the confirmation; the checklist is not asked):");
    for (const auto& option : run_options)
        print_line(format_text("  %-22s %s", option[0], option[1]));
    static const char* const list_options[][2] = {
        {"--json [file|-]", "the GPUs as JSON (standard output when no file is named)"},
        {"--csv", "the GPUs as CSV on standard output"},
        {"--api <which>", "as with --run"},
        {"--allow-software", "as with --run"},
        {"--demo", "list the simulated bench"},
    };
    print_line("Options of --list (sizes in bytes; with data on standard output the table goes to stderr):");
    for (const auto& option : list_options)
        print_line(format_text("  %-22s %s", option[0], option[1]));
    print_line("The job, on the page, in the JSON report and the log (--run and the wizard; over the shop file):");
    for (const auto& option : job_options)
        print_line(format_text("  %-22s %s", option[0], option[1]));
    print_line("The wizard takes --demo, --json <file>, --html <file>, --log-dir <folder>, --keep-logs <days>,");
    print_line("--allow-software and the job's options.");
    print_line("Values go as --size 90 or --size=90.");
    print_line("Exit status of --run: 0 PASS, 1 FAIL, 2 nothing tested (its RESULT line says why),");
    print_line("3 ERROR, 4 ABORTED, 128 + the signal when SIGTERM or SIGHUP stopped it.");
    print_line("Any mode: 2 when the command line is refused (one line on standard error).");
}

void print_version()
{
    print_line(format_text("%s %s", product_name, product_version), White);
    print_line(format_text("Developed by %s - %s", product_maker, product_tagline));
}
