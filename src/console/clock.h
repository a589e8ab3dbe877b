// Time read by the console and the engine; tests may pin it.
#pragma once

#include <cstdint>

std::uint64_t tick_count_ms();
double monotonic_seconds();

// Test seam: replaces both clocks (nullptr restores the system's).
void set_test_clock(std::uint64_t (*tick_ms)());
