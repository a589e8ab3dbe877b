// Steps 4 and 5: how much free VRAM to test and which profile to run, and
// the two computations the review and the test run share.
#pragma once

#include <cstdint>

struct TestSettings;

// free x percent / 100, down to a multiple of 4096; capped at 256 MiB in demo mode.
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

// Asks for 80, 90 or 95 percent; Enter keeps `current` (90 when it is none of them).
int choose_test_size(std::uint64_t free_vram, int current);

// Asks for a profile (Enter keeps settings.profile) and, for the heat soak,
// the minutes, which it stores in settings.minutes. Returns the profile index.
int choose_profile(std::uint64_t tested_bytes, TestSettings& settings);

struct TestProfile;

// The profile table's rows as the wizard shows them; an index out of range
// gives the default row.
int profile_count();
const TestProfile& profile_row(int index);
