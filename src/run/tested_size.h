// How much a test takes and how long it may run: the computations the
// wizard's review, --run and the test run share.
#pragma once

#include <cstdint>

struct TestProfile;

// The wizard's size choices, in percent of free VRAM, and the profile it
// recommends.
constexpr int size_choices[] = {80, 90, 95};
constexpr int default_profile = 1;

// Smallest free VRAM (and smallest allocation) worth a test: 128 MiB.
constexpr std::uint64_t minimum_test_bytes = 134217728ULL;

// free x percent / 100, down to a multiple of 4096.
std::uint64_t share_of(std::uint64_t free_vram, int percent);

// share_of, capped at 256 MiB in demo mode.
std::uint64_t compute_tested_bytes(std::uint64_t free_vram, int percent, bool demo);

// Whether `compute_tested_bytes` capped the share for demo mode.
bool demo_cap_reached(std::uint64_t tested_bytes, bool demo);

// What demo mode reports as free on a simulated card: 92 % of its total,
// down to a multiple of 4096.
std::uint64_t demo_free_vram(std::uint64_t total_vram);

// The smallest size choice above `percent` whose share of free VRAM reaches
// the test's 128 MiB floor; 0 when none does. Pass 0 to ask whether any
// choice can be tested at all.
int smallest_share_that_fits(std::uint64_t free_vram, int percent);

// Rough run time in seconds at 10 GiB/s of verification bandwidth.
double estimate_seconds(std::uint64_t tested_bytes, int profile, int minutes);

// The profile table's rows as the wizard shows them; an index out of range
// gives the default row.
int profile_count();
const TestProfile& profile_row(int index);
