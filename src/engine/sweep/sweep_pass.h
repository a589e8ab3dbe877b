// One pass of a sweep, stage by stage: write the pattern (with the run's
// residency check and the screen's proof when they are due, and the
// device-side copy), verify it on the GPU or the host, and, for a failing
// pass of a plan that stops on one, the complement check. What happened is recorded in the
// run's state and result; the verdict is drawn from them afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "console/clock.h"
#include "engine/sweep/host_buffers.h"
#include "engine/sweep/screening.h"
#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

enum class SweepEnd {
    Running,
    Planned,      // every sweep the plan asked for has run
    Stopped,      // a stop request
    Failed,       // a stage failed; `error` says how
    FailingPass,  // the plan stops with the sweep of a failing pass, and one failed
};

// How the run stands; the run leaves its loop once this says it ended.
struct SweepState {
    SweepEnd end = SweepEnd::Running;
    std::string error;

    bool ended() const { return end != SweepEnd::Running; }
    // Each returns false, for the stage that ended the run to pass on.
    bool end_with(SweepEnd why);
    bool fail(const std::string& why);
    // A stage that returned false: a stop request when `why` is empty.
    bool stage_failed(const std::string& why);
};

// What a run's passes share: its context and plan, its chunk size, its
// buffers and device screen, and what it has recorded so far.
struct SweepRun {
    SweepRun(SweepContext& context, const SweepPlan& plan) : context(context), plan(plan) {}

    SweepContext& context;
    const SweepPlan& plan;
    std::uint64_t chunk = 0;
    HostBuffers buffers;
    Screening screening;
    std::int32_t residency_sweep = 0;  // the last sweep whose residency was checked
    double residency_first_at = 0;     // monotonic_seconds() at the first check
    bool end_after_sweep = false;  // a pass failed, and the plan stops on one
    SweepState state;
    SweepResult result;
    double start_seconds = monotonic_seconds();  // what a pass's begun_seconds count from
};

// Runs the pass of `pattern` in sweep `sweep` (1-based), unless a stop
// request ends the run first.
void run_pass(SweepRun& run, const TestPattern& pattern, std::int64_t sweep);
