/*
 * Holds the product texts and the two flags shared across the program, and prints the usage and
 * the banner from them. The banner reads demo_mode, so that flag must be set before it is printed.
 */
#include "app/product.h"

#include "console/console.h"
#include "platform/paths.h"

// A const at file level is private to its file unless declared extern first, as product.h does.
// Without that include, other files would fail to link.
const char* const product_name = "Orvalen";
const char* const product_version = "1.0.1";
const char* const product_maker = "Dravenholt";
const char* const product_tagline = "Made with love \u2665";
const char* const product_summary = "Stage 1 VRAM diagnostic for a secondary NVIDIA GPU";

bool demo_mode = false;
// Atomic because Ctrl+C may raise it while a test is reading it. run_program registers its
// address, so it must live as long as the program.
std::atomic<bool> stop_requested{false};

void print_usage()
{
    // The empty name is the start without arguments. Names are padded to 14 columns, so
    // "--selftest" gets four blanks; one of 14 characters would touch its text.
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

void print_banner()
{
    print_rule();
    print_line(format_text("  %s  v%s", product_name, product_version), Cyan);
    print_line(std::string("  ") + product_summary, DarkCyan);
    print_line(format_text("  Developed by %s  -  %s", product_maker, product_tagline), DarkGrey);
    print_rule();
    if (demo_mode) {
        print_line("  DEMO MODE - the wizard runs against simulated memory. No GPU is touched.", Yellow);
        print_rule();
    }
    print_line("  This tool fills most of a GPU's free VRAM with known patterns and reads it back to", DarkGrey);
    print_line("  look for bit-level corruption. The CUDA Toolkit is not required. Ctrl+C stops the", DarkGrey);
    print_line("  test between chunks and releases the tested memory.", DarkGrey);
    print_blank_line();
}
