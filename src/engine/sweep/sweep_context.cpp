#include "engine/sweep/sweep_context.h"

bool SweepContext::stop_seen() const
{
    return stop_flag != nullptr && stop_flag->load();
}

void SweepContext::work_on(const char* stage, std::uint64_t first, std::uint64_t end)
{
    worksite.stage = stage;
    worksite.first = first;
    worksite.end = end;
}

void SweepContext::detail(const std::string& line) const
{
    if (callbacks.on_detail)
        callbacks.on_detail(line);
}

void SweepContext::progress(std::uint64_t done, std::uint64_t total) const
{
    if (callbacks.on_progress)
        callbacks.on_progress(done, total);
}

bool SweepContext::hardware_signalled() const
{
    HardwareSignal signal;
    return backend.hardware_signal(signal);
}
