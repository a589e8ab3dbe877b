// What the benchmarks take from a sweep: its best pass's verify rate.
#pragma once

#include <algorithm>
#include <string>

#include "engine/sweep/sweep_engine.h"

// Bytes verified per second in the sweep's fastest pass; false, with the
// reason, when the sweep did not complete.
inline bool best_pass_rate(const SweepResult& result, double& best, std::string& error)
{
    if (!result.completed || result.passes.empty()) {
        error = "sweep did not complete: " + result.error;
        return false;
    }
    best = 0;
    for (const PassResult& pass : result.passes)
        best = std::max(best, pass.verify_seconds > 0 ? static_cast<double>(pass.bytes_verified) / pass.verify_seconds : 0);
    return true;
}
