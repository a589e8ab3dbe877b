// The sweep engine's part in hardware faults: it keeps track of what it is
// working on, and when a failure of the backend was the hardware's, the run
// ends with that as a finding about the card instead of an error.
#include "engine/sweep/sweep_engine.h"

void SweepEngine::work_on(const char* stage, std::uint64_t first, std::uint64_t end)
{
    worksite.stage = stage;
    worksite.first = first;
    worksite.end = end;
}

bool SweepEngine::hardware_signalled()
{
    HardwareSignal signal;
    return backend->hardware_signal(signal);
}

void SweepEngine::classify_failure(SweepResult& result)
{
    HardwareSignal signal;
    if (result.error.empty() || !backend->hardware_signal(signal))
        return;
    HardwareFault fault;
    fault.kind = signal.kind;
    fault.call = signal.call;
    fault.has_code = true;
    fault.code = signal.code;
    fault.stage = worksite.stage;
    fault.pass = worksite.pass;
    fault.pattern = worksite.pattern;
    fault.has_offsets = worksite.end > worksite.first;
    fault.first = worksite.first;
    fault.end = worksite.end;
    fault.text = signal.text;
    result.hardware_faults.push_back(fault);
    result.error.clear();
}
