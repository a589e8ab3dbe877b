// Steps 4 and 5: how much free VRAM to test and which profile to run.
#pragma once

#include <cstdint>

#include "run/tested_size.h"

struct TestSettings;

// Asks for 80, 90 or 95 percent; Enter keeps `current` (90 when it is none of them).
int choose_test_size(std::uint64_t free_vram, int current);

// Asks for a profile (Enter keeps settings.profile) and, for the heat soak,
// the minutes, which it stores in settings.minutes. Returns the profile index.
int choose_profile(std::uint64_t tested_bytes, TestSettings& settings);

// Asks whether a failing card's run goes on through the whole plan; Enter
// keeps `current`.
bool choose_keep_going(bool current);
