// What a card with ECC memory keeps about its own memory: pages the driver
// has retired, DRAM rows remapped to spare rows, and ECC error counts over
// the card's life. Each figure has its own flag telling that it was read; a
// figure not read is 0 and is never shown as a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HealthFigure {
    bool read = false;
    std::uint64_t value = 0;
};

struct MemoryHealth {
    HealthFigure retired_single_bit;        // pages retired after repeated single-bit errors
    HealthFigure retired_double_bit;        // pages retired after a double-bit error
    HealthFigure retirement_pending;        // 1: retired pages wait for a driver reload
    HealthFigure remapped_corrected;        // rows remapped for correctable errors
    HealthFigure remapped_uncorrected;      // rows remapped for uncorrectable errors
    HealthFigure remapping_pending;         // 1: a remapping waits for a GPU reset
    HealthFigure remapping_failed;          // 1: a remapping has failed in the past
    HealthFigure ecc_lifetime_corrected;    // aggregate ECC counts of device memory
    HealthFigure ecc_lifetime_uncorrected;
};

// Every figure with its machine-readable name, in the order above.
struct NamedHealthFigure {
    const char* key;
    HealthFigure MemoryHealth::*figure;
};
const std::vector<NamedHealthFigure>& health_figures();

// One printed line per group of figures (retired pages, remapped rows,
// lifetime ECC counts), only for a group of which something was read.
struct HealthLine {
    std::string label;
    std::string value;
    bool changed = false;  // a figure read both times differs
};

// "2 single-bit, 0 double-bit, retirement pending", as the status review
// shows a card's health.
std::vector<HealthLine> health_lines(const MemoryHealth& health);

// The report's form: "2 single-bit / 0 double-bit" and, when `after` was
// read, "  ->  2 / 1" with its own flags; a group missing before is left
// out even when it was read after.
std::vector<HealthLine> health_lines(const MemoryHealth& before, const MemoryHealth* after);
