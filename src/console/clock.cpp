/*
 * Serves both clocks from the platform's steady time, or from one test function, where a tick of
 * 1500 reads as 1.5 seconds.
 */
#include "console/clock.h"

#include "platform/time_source.h"

namespace {
std::uint64_t (*test_tick)() = nullptr;
}

std::uint64_t tick_count_ms()
{
    return test_tick ? test_tick() : platform::steady_tick_ms();
}

double monotonic_seconds()
{
    return test_tick ? static_cast<double>(test_tick()) / 1000.0 : platform::steady_seconds();
}

void set_test_clock(std::uint64_t (*tick_ms)())
{
    test_tick = tick_ms;
}
