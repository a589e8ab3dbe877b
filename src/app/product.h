// Product texts, the demo switch and the two introductions (usage, banner).
#pragma once

extern const char* const product_name;
extern const char* const product_version;
extern const char* const product_maker;
extern const char* const product_tagline;
extern const char* const product_summary;

// Set by --demo: simulated GPUs and simulated memory.
extern bool demo_mode;

void print_banner();
void print_usage();
