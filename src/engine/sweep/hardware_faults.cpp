#include "engine/sweep/hardware_faults.h"

void classify_failure(const SweepContext& run, SweepResult& result)
{
    HardwareSignal signal;
    if (result.error.empty() || !run.backend.hardware_signal(signal))
        return;
    const Worksite& worksite = run.worksite;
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
