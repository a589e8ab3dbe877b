// One card's test: open the memory, lock the share, sweep it with
// telemetry, release it, report. Each stage is a function below; the
// verdict is the engine's, decided once from the sweep's findings.
#include "run/card_outcome.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "console/clock.h"
#include "console/format.h"
#include "console/progress_line.h"
#include "console/stop_request.h"
#include "engine/call_watch.h"
#include "engine/card_ecc_findings.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/telemetry_sampler.h"
#include "engine/throughput_fall.h"
#include "engine/watched_memory.h"
#include "engine/test_patterns.h"
#include "engine/test_support/simulated_backend.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/demo_inventory.h"
#include "gpu/card_identity.h"
#include "gpu/device_uuid.h"
#include "gpu/vulkan/vulkan_backend.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "run/run_time_note.h"
#include "report/report.h"
#include "run/card_sink.h"
#include "run/metrics_file.h"
#include "run/report_page.h"
#include "run/residency_account.h"
#include "run/run_steps.h"
#include "run/unfinished_run.h"
#include "run/vulkan_bench.h"

namespace {

// The card's memory, opened and measured.
struct OpenedMemory {
    std::unique_ptr<MemoryBackend> backend;
    std::uint64_t free_vram = 0;
    std::uint64_t total_vram = 0;
};

// Windows' budget for this program on the card's adapter, when lower.
void apply_budget(const Bench& bench, int index, OpenedMemory& memory, OutputSink& out)
{
    bool budget_lower = false;
    memory.free_vram = bench.usable_free_vram(index, memory.free_vram, budget_lower);
    if (budget_lower)
        out.line("  Windows' VRAM budget leaves " + format_bytes(memory.free_vram) + " free - the test takes its share.",
                 DarkGrey);
}

bool open_cuda_memory(const Bench& bench, const CudaDevice& device, OpenedMemory& memory, OutputSink& out)
{
    auto cuda_backend = std::make_unique<CudaMemoryBackend>(bench.cuda, device.ordinal);
    cuda_backend->set_lost_check([&bench, uuid = device.uuid, bus_id = device.pci_bus_id] {
        return bench.nvml.loaded() && bench.nvml.gpu_is_lost(uuid, bus_id);
    });
    std::string error;
    if (!cuda_backend->acquire_context(error)) {
        out.line("  Could not open the GPU: " + error, Red);
        return false;
    }
    if (!cuda_backend->query_memory(memory.free_vram, memory.total_vram, error)) {
        out.line("  Could not query free VRAM: " + error, Red);
        return false;
    }
    memory.backend = std::move(cuda_backend);
    return true;
}

// The device itself is opened at the allocation.
bool open_vulkan_memory(const Bench& bench, int index, OpenedMemory& memory, OutputSink& out)
{
    std::string error;
    if (!bench.measure_gpu(index, memory.free_vram, memory.total_vram, error)) {
        out.line("  Could not query free VRAM: " + error, Red);
        return false;
    }
    memory.backend = std::make_unique<VulkanMemoryBackend>(bench.vulkan->instance, *bench.vulkan_device(index));
    return true;
}

bool open_card_memory(const Bench& bench, int index, OpenedMemory& memory, OutputSink& out)
{
    const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
    if (bench.demo) {
        memory.total_vram = device.total_bytes;
        memory.free_vram = demo_free_vram(memory.total_vram);
        memory.backend = bench.demo_memory ? bench.demo_memory(index)
                                           : std::make_unique<SimulatedMemoryBackend>(std::vector<Fault>{});
        return true;
    }
    const bool opened = bench.api_of(index) == GpuApi::Vulkan ? open_vulkan_memory(bench, index, memory, out)
                                                              : open_cuda_memory(bench, device, memory, out);
    if (opened) apply_budget(bench, index, memory, out);
    return opened;
}

bool open_memory(const Bench& bench, int index, CallWatch* watch, OpenedMemory& memory, OutputSink& out)
{
    if (!open_card_memory(bench, index, memory, out)) return false;
    if (watch != nullptr) memory.backend = std::make_unique<WatchedMemory>(std::move(memory.backend), *watch);
    return true;
}

// What the validation layer said of the test, for tests that require it
// silent; printed only while it validates.
void report_validation(const Bench& bench, int index, OutputSink& out)
{
    if (bench.api_of(index) != GpuApi::Vulkan || !bench.vulkan->instance.validating()) return;
    const VulkanMessageLog& messages = bench.vulkan->instance.messages();
    out.line(format_text("  Vulkan validation: %llu warning(s), %llu error(s)",
                         static_cast<unsigned long long>(messages.warnings()),
                         static_cast<unsigned long long>(messages.errors())),
             messages.errors() + messages.warnings() == 0 ? DarkGrey : Yellow);
    const std::string kept = messages.text();
    for (std::size_t start = 0; start < kept.size();) {
        const std::size_t end = std::min(kept.find('\n', start), kept.size());
        out.line("    " + kept.substr(start, end - start), DarkYellow);
        start = end + 1;
    }
}

// The chosen share is under the floor before anything was asked of the
// driver: a smaller one cannot help, a larger one may.
void print_share_below_floor(std::uint64_t free_vram, int percent, OutputSink& out)
{
    out.line("  Could not allocate GPU memory - the test was not started.", Red);
    const int larger = smallest_share_that_fits(free_vram, percent);
    if (larger == 0) {
        print_close_other_applications(out);
        return;
    }
    out.line(format_text("  Choose %d%% of free VRAM or more - the test needs at least %s.", larger,
                         format_bytes(minimum_test_bytes).c_str()),
             DarkYellow);
}

// Locks the share of free VRAM the settings ask for; `bytes` holds it.
bool lock_share(const OpenedMemory& memory, const TestSettings& settings, bool demo, std::uint64_t& bytes,
                NotTested& refused, OutputSink& out)
{
    bytes = compute_tested_bytes(memory.free_vram, settings.percent, demo);
    if (demo_cap_reached(bytes, demo))
        out.line("  Demo mode: the tested buffer is capped at " + format_bytes(bytes) + ".", DarkYellow);
    if (bytes < minimum_test_bytes) {
        print_share_below_floor(memory.free_vram, settings.percent, out);
        refused = NotTested::TooLittleVram;
        return false;
    }
    if (!allocate_with_step_down(*memory.backend, bytes, out)) {
        out.line("  Could not allocate GPU memory - the test was not started.", Red);
        out.line("  Try a smaller percentage of free VRAM, or close other GPU applications.", DarkYellow);
        refused = NotTested::AllocationRefused;
        return false;
    }
    out.line("  Locked " + format_bytes(bytes) + " of VRAM for testing.", DarkGreen);
    return true;
}

// What the sampler reads of the GPU under test: what its snapshot reads,
// and the clock-event reasons when the driver gives them. The demo card
// warms from `cold` over `warm_passes` passes.
ReadTelemetry telemetry_reader(const Bench& bench, int index, const TelemetrySnapshot& cold, int warm_passes)
{
    const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
    if (bench.demo) {
        return [cold, warm_passes](int pass, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>&) {
            snapshot = demo_warmed_snapshot(cold, pass, warm_passes);
            return snapshot.found;
        };
    }
    if (bench.uses_system_telemetry(index)) {
        return [&bench, index](int, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>&) {
            SystemTelemetryNote note;
            return bench.read_system_telemetry(index, snapshot, note);
        };
    }
    const NvmlTelemetry& nvml = bench.nvml;
    return [&nvml, uuid = device.uuid, bus_id = device.pci_bus_id](int, TelemetrySnapshot& snapshot,
                                                                   std::optional<std::uint64_t>& reasons) {
        if (!nvml.loaded() || !nvml.read_snapshot(uuid, bus_id, snapshot)) return false;
        std::uint64_t mask = 0;
        if (nvml.read_clock_event_reasons(uuid, bus_id, mask)) reasons = mask;
        return true;
    };
}

// What the report says of the card and the plan, known before the sweep;
// the telemetry after it is the one before until the sweep has ended.
ReportContext context_before_sweep(const CudaDevice& device, const TestProfile& profile, const SweepPlan& plan,
                                   const TelemetrySnapshot& before, bool demo)
{
    ReportContext context;
    context.device_name = device.name;
    context.pci_bus_id = device.pci_bus_id;
    if (!demo) context.identity = card_identity(device, before);
    context.profile_label = profile.name + " - " + profile.description;
    context.planned_passes =
        plan.duration_seconds > 0 ? 0 : static_cast<std::int32_t>(plan.patterns.size()) * plan.sweeps;
    context.has_telemetry = before.found;
    context.telemetry_before = before;
    context.telemetry_after = before;
    return context;
}

// The wrong words of each pass up to the first that found any, by the
// passes' numbers (the run keeps no record of each clean pass).
std::vector<std::uint64_t> pass_mismatches(const SweepResult& result)
{
    std::vector<std::uint64_t> counts;
    for (const PassResult& pass : result.passes) {
        if (pass.mismatches == 0) continue;
        counts.assign(static_cast<std::size_t>(std::max(pass.number, 1)), 0);
        counts.back() = pass.mismatches;
        break;
    }
    return counts;
}

// One sweep over the locked buffer, as the caller and the stop watchdog see it.
struct Sweep {
    int index;
    SweepPlan plan;
    ReportContext context;
    RunFacts facts;
    const TestProfile& profile;
    ResidencyAccount& account;
};

// Reads the system's account as each sweep after the first begins, which
// is where the one before it ended.
SweepCallbacks reading_at_sweep_ends(SweepCallbacks callbacks, ResidencyAccount& account,
                                     const MemoryBackend& backend, std::size_t passes_per_sweep)
{
    callbacks.on_status = [inner = callbacks.on_status, &account, &backend, passes_per_sweep,
                           begun = std::size_t{0}](const std::string& text) mutable {
        ++begun;
        if (begun > 1 && passes_per_sweep > 0 && (begun - 1) % passes_per_sweep == 0) account.note(backend);
        inner(text);
    };
    return callbacks;
}

// The callbacks that print the sweep's lines, draw its progress and feed
// the sampler, the stop watchdog's picture and the live line.
// How far the whole run is, for the progress line's note.
struct RunClock {
    double origin;        // monotonic seconds when the sweep began
    double soak_seconds;  // a heat soak's planned time; 0: not a soak
    int planned_passes;   // 0 when open-ended
    int passes_begun = 0;

    // The note for the progress line; a card tested beside others shows the
    // same figures on its live line.
    std::string note(std::uint64_t done, std::uint64_t total, LiveFigures* live) const
    {
        double share = 0.0;
        if (planned_passes > 0 && passes_begun > 0 && total > 0)
            share = (passes_begun - 1 + static_cast<double>(done) / static_cast<double>(total)) / planned_passes;
        const double run = monotonic_seconds() - origin;
        const double left = seconds_left(run, soak_seconds, share);
        if (live != nullptr) {
            live->run_seconds.store(run);
            live->left_seconds.store(left);
            live->left_estimated.store(!(soak_seconds > 0));
        }
        return run_time_note(run, left, !(soak_seconds > 0));
    }
};

SweepCallbacks sweep_callbacks(ProgressLine& progress, TelemetrySampler& sampler, SweepSoFar& so_far,
                               RunClock& clock, LiveFigures* live, OutputSink& out)
{
    SweepCallbacks callbacks;
    callbacks.on_status = [&progress, &sampler, &so_far, &clock, live, &out](const std::string& text) {
        const int passes_begun = ++clock.passes_begun;
        sampler.pass_began(passes_begun);
        so_far.pass_began();
        if (live != nullptr) live->pass.store(passes_begun);
        progress.finish();
        out.line("  " + text, DarkCyan);
    };
    callbacks.on_detail = [&out](const std::string& text) { out.line("      " + text, DarkGrey); };
    callbacks.on_pass_verified = [live, &so_far, &sampler](std::uint64_t mismatches) {
        so_far.pass_verified(mismatches);
        if (mismatches > 0) sampler.errors_found();
        if (live != nullptr) live->errors += mismatches;
    };
    callbacks.on_progress = [&progress, &clock, live](std::uint64_t done, std::uint64_t total) {
        if (!progress.is_active()) progress.begin("verify", total);
        progress.update(done, clock.note(done, total, live));
    };
    return callbacks;
}

// Runs the sweep with the telemetry sampler beside it; afterwards the
// context holds the telemetry after the run and what the sampler saw.
SweepResult sweep_with_telemetry(const Bench& bench, Sweep& sweep, MemoryBackend& backend,
                                 const RunContext& run, OutputSink& out)
{
    const TelemetrySnapshot before = sweep.context.telemetry_before;
    const double origin = monotonic_seconds();
    SweepSoFar so_far(sweep.context, sweep.facts, sweep.profile.name, sweep.plan.patterns, origin);
    const SweepSoFarRegistration registered(sweep.index, so_far);
    const int warm_passes = demo_warm_passes(sweep.context.planned_passes);
    TelemetrySampler sampler(telemetry_reader(bench, sweep.index, before, warm_passes), monotonic_seconds);
    std::string error;
    // Without its thread the sampler still reads the figures before and after.
    if (before.found && !sampler.start(error))
        out.line("  Telemetry is read before and after the sweep only: " + error, DarkYellow);

    ProgressLine progress(out);
    RunClock clock{origin, sweep.plan.duration_seconds, sweep.context.planned_passes};
    SweepEngine engine(&backend, &stop_requested,
                       reading_at_sweep_ends(sweep_callbacks(progress, sampler, so_far, clock, run.live, out),
                                             sweep.account, backend, sweep.plan.patterns.size()));
    if (run.arms_stop) set_stop_armed(true);
    SweepResult result = engine.run_sweep(sweep.plan);
    if (run.arms_stop) set_stop_armed(false);
    progress.finish();
    sampler.stop();
    sweep.account.note(backend);
    result.system_residency = sweep.account.judged(backend.size());

    TelemetryRecord record = sampler.record();
    record.errors_began = find_errors_began(pass_mismatches(result), record.samples, monotonic_seconds() - origin);
    const std::string fall = throughput_fall_warning(find_throughput_fall(result.fill_rates.points, record.samples));
    if (!fall.empty()) result.warnings.push_back(fall);
    TelemetrySnapshot after;
    bench.take_snapshot(sweep.index, after);
    judge_card_ecc(before, after, record.samples, result);
    // The simulated card has warmed up under load: fully, whenever the run
    // ended, as its after-snapshot always shows.
    if (bench.demo) after = demo_warmed_snapshot(before, warm_passes, warm_passes);
    sweep.context.telemetry_after = after;
    sweep.context.telemetry_record = std::move(record);
    sweep.context.stop_cause = stop_cause();
    return result;
}

// The report, the page and the RESULT line of a finished sweep.
void report_sweep(const SweepResult& result, const Sweep& sweep, std::uint64_t locked_bytes, const RunContext& run,
                  CardOutcome& outcome, OutputSink& out)
{
    out.blank();
    render_report(result, sweep.context, sweep.facts, out);
    outcome.log_path = out.log_path();
    std::string page = run.write_page ? report_page_path(run.page_path, outcome.log_path) : std::string();
    if (!page.empty() && !write_report_page(page, render_html_report(result, sweep.context, sweep.facts), out))
        page.clear();
    if (!outcome.log_path.empty()) out.field("Log file", outcome.log_path);
    if (!page.empty()) out.field("Report", page);
    outcome.page_path = page;
    outcome.result_line = result_line(result, sweep.context.pci_bus_id, sweep.profile.name, locked_bytes);
    for (const std::string& line : job_log_lines(sweep.facts.job)) out.log(line);
    out.log_result(outcome.result_line);
    outcome.json = render_json_report(result, sweep.context, sweep.facts);
    outcome.metrics = tested_card_metrics(result, sweep.context, sweep.facts, unix_time_seconds());
    outcome.verdict = verdict(result);
    outcome.tested = true;
}

}  // namespace

CardOutcome test_card(const Bench& bench, int index, const TestSettings& settings, const RunContext& run,
                      OutputSink& out)
{
    CardOutcome outcome;
    const std::string started = utc_timestamp_iso();
    const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
    const TestProfile& profile = profile_row(settings.profile);
    out.blank();
    out.rule();
    out.line(" Running " + profile.name + " on " + device.name, Cyan);
    out.rule();

    OpenedMemory memory;
    std::uint64_t bytes = 0;
    if (!open_memory(bench, index, run.watch, memory, out)) return outcome;  // NotTested::NoGpu
    ResidencyAccount account(bench, index);
    account.note(*memory.backend);
    if (!lock_share(memory, settings, bench.demo, bytes, outcome.not_tested, out)) return outcome;
    account.note(*memory.backend);

    TelemetrySnapshot before;
    bench.take_snapshot(index, before);
    if (run.arms_stop) stop_requested.exchange(false);

    Sweep sweep{index, make_plan(profile, bytes, settings.minutes), ReportContext(), RunFacts(), profile, account};
    sweep.plan.verify_on = settings.verify_on;
    sweep.plan.stop_on_failing_pass = !settings.keep_going;
    sweep.context = context_before_sweep(device, profile, sweep.plan, before, bench.demo);
    sweep.context.at_pci_address = bench.api_of(index) != GpuApi::Vulkan || !device.pci_bus_id.empty();
    sweep.context.total_vram = memory.total_vram;
    sweep.context.free_vram = memory.free_vram;
    sweep.context.buffer_bytes = bytes;
    sweep.facts = describe_run(bench, index, settings, started, out.log_path());

    const SweepResult result = sweep_with_telemetry(bench, sweep, *memory.backend, run, out);
    // A card given up meanwhile has its record written for it: a call that
    // came back late writes no report or page beside it.
    if (run.watch != nullptr && run.watch->given_up()) return outcome;
    memory.backend->release();
    out.blank();
    out.line("  Released the VRAM allocation.", DarkGrey);
    report_validation(bench, index, out);
    report_sweep(result, sweep, bytes, run, outcome, out);
    return outcome;
}

CardOutcome card_error(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
                       OutputSink& out)
{
    out.line("  The test of this card could not run: " + reason, Red);
    const UnfinishedRecord record = error_record(bench, index, settings, reason, out.log_path());
    out.log_result(record.result_line);
    CardOutcome outcome;
    outcome.tested = true;
    outcome.verdict = record.verdict;
    outcome.result_line = record.result_line;
    outcome.json = record.json;
    outcome.metrics = record.metrics;
    outcome.log_path = out.log_path();
    return outcome;
}

CardOutcome test_card_or_error(const Bench& bench, int index, const TestSettings& settings, const RunContext& run,
                               OutputSink& out)
{
    try {
        return test_card(bench, index, settings, run, out);
    } catch (const std::exception& thrown) {
        return card_error(bench, index, settings, std::string("the test stopped on an exception: ") + thrown.what(),
                          out);
    } catch (...) {
        return card_error(bench, index, settings, "the test stopped on an unknown exception", out);
    }
}
