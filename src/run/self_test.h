// Proves the engine on simulated memory with injected faults.
#pragma once

#include <functional>

#include "engine/memory_backend.h"
#include "engine/sweep/sweep_engine.h"

// True when every check passed.
bool run_self_test();

// Runs one plan over an allocated backend and returns the result. The
// self-test uses a SweepEngine with no callbacks and a stop flag of its own;
// tests hand in a deliberately broken engine to see a check fail.
using SweepRunner = std::function<SweepResult(MemoryBackend& backend, const SweepPlan& plan)>;
bool run_self_test(const SweepRunner& runner);
