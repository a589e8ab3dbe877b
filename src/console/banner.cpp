#include "console/banner.h"

#include "console/console.h"

void print_banner(bool demo)
{
    print_rule();
    print_line(format_text("  %s  v%s", product_name, product_version), Cyan);
    print_line(std::string("  ") + product_summary, DarkCyan);
    print_line(format_text("  Developed by %s  -  %s", product_maker, product_tagline), DarkGrey);
    print_rule();
    if (demo) {
        print_line("  DEMO MODE - the wizard runs against simulated memory. No GPU is touched.", Yellow);
        print_rule();
    }
    print_line("  This tool fills most of a GPU's free VRAM with known patterns and reads it back to", DarkGrey);
    print_line("  look for bit-level corruption. The CUDA Toolkit is not required. Ctrl+C stops the", DarkGrey);
    print_line("  test between chunks and releases the tested memory.", DarkGrey);
    print_blank_line();
}
