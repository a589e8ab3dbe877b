// Product texts, the entry point's process-wide state, and the two
// introductions (usage, banner).
#pragma once

#include <atomic>

extern const char* const product_name;
extern const char* const product_version;
extern const char* const product_maker;
extern const char* const product_tagline;
extern const char* const product_summary;

// Set by --demo: simulated GPUs and simulated memory.
extern bool demo_mode;

// Raised by Ctrl+C while a sweep is armed; the test run clears it first.
extern std::atomic<bool> stop_requested;

void print_banner();
void print_usage();
