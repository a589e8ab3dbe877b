/*
 * Reads calendar time, ticks and seconds from three separate Windows clocks, so ticks and seconds
 * should not be compared.
 */
#include "platform/time_source.h"

#include <windows.h>

namespace platform {

LocalTime local_time()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME already holds the full year and months from 1.
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

LocalTime utc_time()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::uint64_t steady_tick_ms()
{
    return GetTickCount64();
}

double steady_seconds()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // 25000000 counts at 10000000 per second give 2.5.
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace platform
