#include "engine/sweep/sweep_pass.h"

#include <utility>

#include "console/clock.h"
#include "console/format.h"
#include "engine/sweep/complement_check.h"
#include "engine/sweep/failing_chunks.h"
#include "engine/sweep/gpu_verify.h"
#include "engine/sweep/host_verify.h"
#include "engine/sweep/pass_list_bound.h"
#include "engine/sweep/pass_rate.h"
#include "engine/sweep/pattern_write.h"
#include "engine/sweep/residency_check.h"
#include "engine/sweep/second_read.h"

bool SweepState::end_with(SweepEnd why)
{
    end = why;
    return false;
}

bool SweepState::fail(const std::string& why)
{
    error = why;
    return end_with(SweepEnd::Failed);
}

bool SweepState::stage_failed(const std::string& why)
{
    return why.empty() ? end_with(SweepEnd::Stopped) : fail(why);
}

namespace {

double rate(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// " in <duration> (<rate>)" of a stage's timing line.
std::string timing(std::uint64_t bytes, double seconds)
{
    return " in " + format_duration(seconds) + " (" + format_rate(rate(bytes, seconds)) + ")";
}

// "pass 5 of 12, sweep 2 of 3": a pass is one pattern over the buffer, a
// sweep one round of the plan's patterns; a heat soak has no planned end.
std::string pass_status(const SweepPlan& plan, std::int32_t pass, std::int64_t sweep)
{
    if (plan.duration_seconds > 0)
        return "pass " + std::to_string(pass) + ", sweep " + std::to_string(sweep);
    const std::string passes =
        "pass " + std::to_string(pass) + " of " + std::to_string(plan.patterns.size() * static_cast<std::size_t>(plan.sweeps));
    if (plan.sweeps <= 1) return passes;
    return passes + ", sweep " + std::to_string(sweep) + " of " + std::to_string(plan.sweeps);
}

// The pass's record, and the status line that starts it.
PassResult start_pass(SweepRun& run, const TestPattern& pattern, std::int64_t sweep)
{
    PassResult pass;
    pass.pattern_name = pattern.name;
    pass.value = pattern.value;
    pass.sweep = static_cast<std::int32_t>(sweep);
    pass.number = next_pass_number(run.result.passes);
    pass.begun_seconds = monotonic_seconds() - run.start_seconds;
    run.context.worksite.pass = pass.number;
    run.context.worksite.pattern = pattern.name;
    if (run.context.callbacks.on_status)
        run.context.callbacks.on_status(pass_status(run.plan, run.context.worksite.pass, sweep) + "  " +
                                        display_label(pattern));
    return pass;
}

// The data bits a pass writes at 0 and at 1 at every word.
void note_levels_written(PassResult& pass, const TestPattern& pattern)
{
    pass.wrote_word_indices = pattern.kind == AddressAsData;
    if (pass.wrote_word_indices)
        return;
    pass.wrote_1 = pattern.value;
    pass.wrote_0 = ~pattern.value;
}

bool write_timed(SweepRun& run, const TestPattern& pattern, PassResult& pass, std::string& error)
{
    const double start = monotonic_seconds();
    if (!write_pattern(run.context, pattern, run.chunk, run.buffers, run.screening, error))
        return false;
    pass.write_seconds = monotonic_seconds() - start;
    const std::uint64_t size = run.context.backend.size();
    run.context.detail("wrote " + format_bytes(size) + timing(size, pass.write_seconds));
    return true;
}

bool copy_timed(SweepRun& run, PassResult& pass, std::string& error)
{
    const std::uint64_t size = run.context.backend.size();
    const double start = monotonic_seconds();
    run.context.work_on("copying on the device", 0, size);
    if (!copy_on_device(run.context, error))
        return false;
    pass.replicate_seconds = monotonic_seconds() - start;
    run.context.detail("device-side copy of " + format_bytes(size / 2) + timing(size / 2, pass.replicate_seconds));
    return true;
}

// After the run's first fill of a constant pattern, and in a heat soak after
// each later sweep's first (while the checks' share of the time allows):
// memory may be moved out of VRAM during a soak.
bool check_residency_when_due(SweepRun& run, const TestPattern& pattern, std::int32_t sweep, std::string& error)
{
    if (pattern.kind == AddressAsData || run.residency_sweep >= sweep)
        return true;
    if (run.residency_sweep == 0) {
        run.residency_sweep = sweep;
        run.residency_first_at = monotonic_seconds();
        return run_residency_check(run.context, pattern.value, run.result.residency, error);
    }
    run.residency_sweep = sweep;
    const bool soak = run.plan.duration_seconds > 0;
    const double since = monotonic_seconds() - run.residency_first_at;
    if (!soak || !recheck_due(run.result.residency, since, run.plan.recheck_share))
        return true;
    return recheck_residency(run.context, pattern.value, sweep, run.result.residency, error);
}

// Writes the pass's pattern and readies it to be verified. False: the run
// ended, as its state records.
bool prepare_pass(SweepRun& run, const TestPattern& pattern, PassResult& pass)
{
    SweepContext& context = run.context;
    std::string error;
    if (!write_timed(run, pattern, pass, error))
        return run.state.stage_failed(error);
    if (!check_residency_when_due(run, pattern, pass.sweep, error))
        return run.state.stage_failed(error);
    // A device that times its fills only by waiting gives no rate, and one
    // whose memory is the host's has no link of its own to watch: their
    // fills are not repeated for nothing.
    const ResidencyCheck& residency = run.result.residency;
    if (!residency.timed_by_waiting && residency.not_judged.empty() && !time_pass_fill(context, pattern, pass, error))
        return run.state.stage_failed(error);
    const bool unproven = run.screening.screen != nullptr && !run.screening.proven;
    // A stop during the proof is left for the check below.
    if (unproven && !prove_screening(context, pattern, run.chunk, run.buffers, run.screening, error))
        return run.state.fail(error);
    // The proof read parts of the memory back and wrote words again; the
    // pass verifies the memory as one fill left it, as a pass without a
    // proof does.
    if (unproven && !context.stop_seen() &&
        !write_pattern(context, pattern, run.chunk, run.buffers, run.screening, error))
        return run.state.stage_failed(error);
    if (run.plan.replicate_pass && pattern.kind != AddressAsData && !copy_timed(run, pass, error))
        return run.state.fail(error);
    // A stop that came during a fill or copy, which always finish, ends the
    // run before a pass that would verify nothing.
    if (context.stop_seen())
        return run.state.end_with(SweepEnd::Stopped);
    return true;
}

// On the GPU once its screen has proved itself, otherwise on the host.
// False: a stop request when `error` is empty.
bool verify(SweepRun& run, const TestPattern& pattern, PassResult& pass, FailingChunks& failing, std::string& error)
{
    const bool verified =
        run.screening.proven
            ? GpuVerifier(run.context, run.plan, run.chunk, run.buffers, run.screening, failing)
                  .verify_pass(pass, pattern, error)
            : HostVerifier(run.context, run.buffers, run.chunk, run.plan.diagnose, failing)
                  .verify_pass(pass, pattern, error);
    // Words the host compared once the device path had been given up.
    if (run.screening.used && !run.screening.proven && pass.bytes_verified > 0) run.screening.host_after = true;
    return verified;
}

// The run ends with the sweep of its first failing pass, so that every
// pattern has been written and read once; each failing pass's bits must also
// have been written at the other level where they failed before they are
// classed.
void note_failing_pass(SweepRun& run, const TestPattern& pattern, PassResult& pass, const FailingChunks& failing)
{
    std::string error;
    if (check_complement(run.context, pass, pattern, failing.spans, run.buffers.write.data(), error))
        run.end_after_sweep = true;
    else
        run.state.fail(error);
}

void add_regions_of(SweepResult& result, const PassResult& pass)
{
    add_pass_regions(result.regions, pass.regions, pass.pattern_name);
    add_pass_regions(result.regions, pass.complement.regions, pass.pattern_name + " (complement)");
}

}  // namespace

void run_pass(SweepRun& run, const TestPattern& pattern, std::int64_t sweep)
{
    if (run.context.stop_seen()) {
        run.state.end_with(SweepEnd::Stopped);
        return;
    }
    PassResult pass = start_pass(run, pattern, sweep);
    if (!prepare_pass(run, pattern, pass))
        return;
    note_levels_written(pass, pattern);
    FailingChunks failing;
    failing.start(second_read_budget(run.context.backend.size(), run.chunk));
    const double verify_start = monotonic_seconds();
    std::string error;
    const bool verified = verify(run, pattern, pass, failing, error);
    pass.verify_seconds = monotonic_seconds() - verify_start;
    pass.verify_bytes_per_second = rate(pass.bytes_verified, pass.verify_seconds);
    if (run.context.callbacks.on_pass_verified)
        run.context.callbacks.on_pass_verified(pass.mismatches);

    run.result.bytes_verified += pass.bytes_verified;  // a pass cut short too, so that the totals agree
    if (!verified) {
        run.state.stage_failed(error);
    } else {
        ++run.result.passes_done;
        if (pass.mismatches > 0 && run.plan.stop_on_failing_pass)
            note_failing_pass(run, pattern, pass, failing);
    }
    add_regions_of(run.result, pass);
    keep_fill_rate(run.result.fill_rates, pass);
    add_pass_bounded(run.result.passes, std::move(pass));
}
