// The sweep's part in hardware faults: when the failure that ended a run
// was the hardware's, as the backend says, the run records it as a fault
// of the card, at the worksite the run had reached, in place of its error.
#pragma once

#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"

void classify_failure(const SweepContext& run, SweepResult& result);
