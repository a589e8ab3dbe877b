// Runs a SweepPlan over one allocation of a borrowed MemoryBackend: fill,
// optional device-side replication, chunked read-back and comparison. It
// never prints; callers watch it through the callbacks and the result.
#pragma once

#include <atomic>

#include "engine/memory_backend.h"
#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

class SweepEngine {
public:
    // `backend` is borrowed and must outlive the engine's runs; `stop_flag`
    // (may be null) is read between chunks, and within a chunk after every
    // 64 MiB compared, and may be set from another thread. The comparison of
    // a large chunk is shared with worker threads that live for one run.
    SweepEngine(MemoryBackend* backend, const std::atomic<bool>* stop_flag, SweepCallbacks callbacks);

    SweepResult run_sweep(const SweepPlan& plan);

private:
    MemoryBackend* backend;
    const std::atomic<bool>* stop_flag;
    SweepCallbacks callbacks;
};
