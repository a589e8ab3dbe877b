#include "app/usage.h"

#include "console/console.h"
#include "platform/paths.h"

void print_usage()
{
    static const char* const options[][2] = {
        {"", "Start the interactive wizard (recommended, no arguments needed)"},
        {"--demo", "Walk through the wizard against simulated memory (no GPU needed)"},
        {"--selftest", "Run the built-in engine self-test (works without a GPU)"},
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
}

void print_version()
{
    print_line(format_text("%s %s", product_name, product_version), White);
    print_line(format_text("Developed by %s - %s", product_maker, product_tagline));
}
