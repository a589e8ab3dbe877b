#include "engine/sweep/sweep_engine.h"

#include <utility>

#include "console/clock.h"
#include "engine/sweep/hardware_faults.h"
#include "engine/sweep/host_buffers.h"
#include "engine/sweep/screening.h"
#include "engine/sweep/sweep_pass.h"

namespace {

const std::uint64_t min_buffer_bytes = 4ull << 20;
const std::uint64_t fallback_chunk_bytes = 1ull << 20;

// The plan's chunk: whole pages, 1 MiB when it names none, at most the
// allocation.
std::uint64_t chunk_bytes(const SweepPlan& plan, std::uint64_t size)
{
    std::uint64_t chunk = plan.chunk_bytes / 4096 * 4096;
    if (chunk == 0)
        chunk = fallback_chunk_bytes;
    return chunk > size ? size : chunk;
}

// Checks the plan against the allocation and sets up the run's buffers and
// device screen. False: the run cannot start, and its result says why.
bool open_run(SweepRun& run)
{
    const std::uint64_t size = run.context.backend.size();
    std::string& error = run.result.error;
    if (size < min_buffer_bytes) {
        error = "buffer is too small to be meaningful (need at least 4 MiB)";
        return false;
    }
    if (run.plan.patterns.empty()) {
        error = "no test patterns configured";
        return false;
    }
    run.chunk = chunk_bytes(run.plan, size);
    // Whole words, rounded up, so that a chunk whose length is not a multiple
    // of 4 (possible when the chunk is the whole allocation) still fits.
    const std::size_t chunk_words = static_cast<std::size_t>(run.chunk / 4 + (run.chunk % 4 != 0 ? 1 : 0));
    if (!open_buffers(run.context, run.chunk, chunk_words, run.buffers, error))
        return false;
    if (start_screening(run.context, run.chunk, run.plan.verify_on, run.screening, error))
        return true;
    close_read_buffers(run.context, run.buffers);
    return false;
}

// Whether the run has begun every sweep it should: a heat soak always
// starts its first sweep, and a begun sweep runs to its end.
bool sweeps_done(const SweepPlan& plan, std::int64_t sweep, double start)
{
    if (plan.duration_seconds > 0)
        return sweep > 1 && monotonic_seconds() - start >= plan.duration_seconds;
    return sweep > plan.sweeps;
}

// Records how the run ended; a failure the backend calls the hardware's
// becomes a fault of the card.
void close_run(SweepRun& run, double elapsed_seconds)
{
    SweepResult& result = run.result;
    result.elapsed_seconds = elapsed_seconds;
    result.verified_on = verified_on(run.screening);
    result.restart_unconfirmed = run.screening.restart_failed;
    result.aborted = run.state.end == SweepEnd::Stopped;
    result.error = run.state.error;
    result.stopped_on_failure = run.state.end == SweepEnd::FailingPass;
    classify_failure(run.context, result);
    result.completed = !result.aborted && result.error.empty() && result.hardware_faults.empty();
}

}  // namespace

SweepEngine::SweepEngine(MemoryBackend* backend, const std::atomic<bool>* stop_flag, SweepCallbacks callbacks)
    : backend(backend), stop_flag(stop_flag), callbacks(std::move(callbacks))
{
}

SweepResult SweepEngine::run_sweep(const SweepPlan& plan)
{
    SweepContext context{*backend, stop_flag, callbacks, {}};
    SweepRun run(context, plan);
    if (!open_run(run))
        return std::move(run.result);

    const double start = monotonic_seconds();
    for (std::int64_t sweep = 1; !run.state.ended(); ++sweep) {  // wide: sweeps may be INT32_MAX
        if (sweeps_done(plan, sweep, start))
            run.state.end_with(SweepEnd::Planned);
        for (auto pattern = plan.patterns.begin(); pattern != plan.patterns.end() && !run.state.ended(); ++pattern)
            run_pass(run, *pattern, sweep);
        // A failing pass ends the run with its sweep, unless the plan ended there anyway.
        if (run.end_after_sweep && !run.state.ended())
            run.state.end_with(sweeps_done(plan, sweep + 1, start) ? SweepEnd::Planned : SweepEnd::FailingPass);
    }
    close_read_buffers(context, run.buffers);
    close_run(run, monotonic_seconds() - start);
    return std::move(run.result);
}
