// Step 7: allocate, sweep with live progress, release, report, log.
#include "wizard/test_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "console/stop_watchdog.h"
#include "engine/card_ecc_findings.h"
#include "engine/html_report.h"
#include "engine/json_report.h"
#include "engine/mismatch_analysis.h"
#include "engine/report.h"
#include "engine/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/telemetry_sampler.h"
#include "engine/test_patterns.h"
#include "gpu/cuda_backend.h"
#include "gpu/device_uuid.h"
#include "gpu/demo_inventory.h"
#include "platform/paths.h"
#include "wizard/metrics_file.h"
#include "wizard/report_page.h"
#include "wizard/size_and_profile.h"
#include "wizard/unfinished_run.h"
#include "wizard/wizard_session.h"

namespace {

std::uint64_t round_to_page(std::uint64_t bytes)
{
    // Rounds down and never up, so the result cannot exceed the size asked for.
    return bytes - bytes % 4096;
}

// A failed write is reported and goes no further: the run's verdict does not depend on it. For the
// path "-" no "JSON report" line is printed.
void write_json_report(const std::string& path, const std::string& json)
{
    std::string error;
    if (write_report_data(path, json, error)) {
        if (path != "-") print_field("JSON report", path);
    } else {
        print_error_line("  Could not write the JSON report: " + error);
    }
}

void print_allocation_failure()
{
    print_line("  Could not allocate GPU memory - the test was not started.", Red);
    print_line("  Try a smaller percentage of free VRAM, or close other GPU applications.", DarkYellow);
}

// The chosen share is under the floor before anything was asked of the
// driver: a smaller one cannot help, a larger one may.
void print_share_below_floor(std::uint64_t free_vram, int percent)
{
    print_line("  Could not allocate GPU memory - the test was not started.", Red);
    // With 150 MiB free and 80 % chosen, the share is 120 MiB; 90 % gives 135 MiB and passes the
    // 128 MiB floor, so 90 is what gets suggested. A result of 0 means that no listed share would
    // do.
    const int larger = smallest_share_that_fits(free_vram, percent);
    if (larger == 0) {
        print_close_other_applications();
        return;
    }
    print_line(format_text("  Choose %d%% of free VRAM or more - the test needs at least %s.", larger,
                           format_bytes(minimum_test_bytes).c_str()),
               DarkYellow);
}

}  // namespace

// Collects what identifies a run, apart from its measurements, for the HTML page, the JSON and the
// record of an unfinished run. Driver and CUDA versions are filled in only when the library behind
// them is loaded.
RunFacts describe_run(const WizardSession& session, int index, const TestSettings& settings, const std::string& started)
{
    const TestProfile& profile = profile_row(settings.profile);
    RunFacts facts;
    facts.started = started;
    facts.demo = session.demo;
    facts.log_path = log_path();
    facts.device_index = index;
    facts.drives_display = session.display_state_text(index);
    if (session.nvml.loaded()) facts.display_driver = session.nvml.display_driver_version();
    if (session.cuda.loaded()) facts.cuda_version = session.cuda.driver_version_text();
    facts.profile_name = profile_word(profile.name);
    facts.percent = settings.percent;
    // The settings keep their minutes from one profile to the next, so they are passed on only for
    // the profile that uses them.
    facts.minutes = profile.heat_soak ? settings.minutes : 0;
    facts.verify = verify_word(settings.verify_on);
    return facts;
}

// Makes the name a single word for the result line, so "Heat soak" becomes "Heat_soak".
std::string profile_word(const std::string& name)
{
    std::string word = name;
    for (char& c : word) {
        if (c == ' ') c = '_';
    }
    return word;
}

void print_close_other_applications()
{
    print_line("  Close other GPU applications (browsers, games, CUDA jobs) and try again.", DarkYellow);
}

// Gives the next size to try after a refusal, or 0 to give up. A refused 1 GiB leads to 912680550
// bytes, cut to 912678912; a refused 150 MiB would lead to 127.5 MiB, below the floor, and gives
// 0.
std::uint64_t next_attempt_size(std::uint64_t refused_bytes)
{
    const std::uint64_t next = round_to_page(refused_bytes * 85 / 100);
    // A next size is strictly smaller than the refused one, which is what makes the retry loop
    // end.
    if (next >= refused_bytes || next < minimum_test_bytes) return 0;
    return next;
}

// On true, `bytes` holds the size that was really allocated, which may be less than was asked for.
// Everything after it has to use that value. On false, it holds the last size refused.
bool allocate_with_step_down(MemoryBackend& backend, std::uint64_t& bytes)
{
    for (;;) {
        std::string error;
        if (backend.allocate(bytes, error)) return true;
        print_line("  Allocation of " + format_bytes(bytes) + " failed: " + error, DarkYellow);
        const std::uint64_t next = next_attempt_size(bytes);
        if (next == 0) return false;
        print_line("  Retrying with " + format_bytes(next) + " ...", DarkYellow);
        bytes = next;
    }
}

// Builds the one-line summary that goes to the log. With 1073741824 bytes locked and 268435456 of
// them outside VRAM, it says bytes=805306368 and ends in not_vram=268435456; that last field is
// absent when the figure is zero.
std::string result_line(const SweepResult& result, const std::string& pci_bus_id, const std::string& profile_name,
                        std::uint64_t locked_bytes)
{
    // Bytes the device served from system memory were not tested as VRAM.
    const std::uint64_t not_vram = std::min(result.residency.not_vram_bytes, locked_bytes);
    std::string line = std::string("RESULT|") + verdict_word(verdict(result)) + "|device=" + pci_bus_id +
                       "|profile=" + profile_word(profile_name) +
                       format_text("|bytes=%llu|errors=%llu|seconds=%.2f",
                                   static_cast<unsigned long long>(locked_bytes - not_vram),
                                   static_cast<unsigned long long>(total_mismatches(result)), result.elapsed_seconds);
    if (not_vram > 0)
        line += format_text("|not_vram=%llu", static_cast<unsigned long long>(not_vram));
    return line;
}

// Names the cause without saying that there was a stop: with status 0 the answer is "Ctrl+C" even
// after a run that went to its end.
std::string stop_cause()
{
    const int status = session_end_exit_status();
    return status == 0 ? "Ctrl+C" : format_text("the session ended, exit status %d", status);
}

namespace {

// What the sampler reads of the GPU under test: what its snapshot reads,
// and the clock-event reasons when the driver gives them. The demo card
// warms from `cold` over `warm_passes` passes.
ReadTelemetry telemetry_reader(bool demo, const NvmlTelemetry& nvml, const CudaDevice& device,
                               const TelemetrySnapshot& cold, int warm_passes)
{
    if (demo) {
        // `cold` is copied into the reader, so the warming is always worked out from the same
        // starting point and the pass number, not from the last sample.
        return [cold, warm_passes](int pass, TelemetrySnapshot& snapshot, std::optional<std::uint64_t>&) {
            snapshot = demo_warmed_snapshot(cold, pass, warm_passes);
            return snapshot.found;
        };
    }
    // The telemetry library is held by reference and must outlive the sampler; the card's UUID and
    // PCI address are copies.
    return [&nvml, uuid = device.uuid, bus_id = device.pci_bus_id](int, TelemetrySnapshot& snapshot,
                                                                   std::optional<std::uint64_t>& reasons) {
        if (!nvml.loaded() || !nvml.read_snapshot(uuid, bus_id, snapshot)) return false;
        std::uint64_t mask = 0;
        // `reasons` stays unset when the driver gives none, which keeps "not read" apart from a
        // mask of zero.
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
    // A simulated card gets no identity in its report.
    if (!demo) context.identity = card_identity(device, before);
    context.profile_label = profile.name + " - " + profile.description;
    // A timed plan repeats until its duration is over, so its pass count is not known and stays 0.
    // Otherwise it is patterns times sweeps: 4 patterns in 3 sweeps make 12 passes.
    context.planned_passes =
        plan.duration_seconds > 0 ? 0 : static_cast<std::int32_t>(plan.patterns.size()) * plan.sweeps;
    context.has_telemetry = before.found;
    context.telemetry_before = before;
    context.telemetry_after = before;
    return context;
}

// Without its thread the sampler still reads the figures before and after.
void start_sampler(TelemetrySampler& sampler)
{
    std::string error;
    if (!sampler.start(error)) print_line("  Telemetry is read before and after the sweep only: " + error, DarkYellow);
}

// A single card's record as its sweep stands, for the stop watchdog.
std::function<void()> single_run_writer(const SweepSoFar& so_far, const std::string& json_path)
{
    // Refers to the live progress object, which must therefore outlive the returned function. The
    // path is a copy.
    return [&so_far, json_path] {
        // The clock is read when the function runs, so the record covers the sweep up to that
        // moment.
        const UnfinishedRecord record = so_far.record(monotonic_seconds());
        log_line(record.result_line);
        remember_card_metrics(record.metrics);
        if (!json_path.empty()) write_json_report(json_path, record.json);
    };
}

// Keeps the order of the passes, which the search for the first errors relies on.
std::vector<std::uint64_t> pass_mismatches(const SweepResult& result)
{
    std::vector<std::uint64_t> counts;
    for (const PassResult& pass : result.passes)
        counts.push_back(pass.mismatches);
    return counts;
}

}  // namespace

// Runs one card from allocation to report. An empty return means that no sweep was started, with
// the reason in the refusal; a finished or stopped sweep gives a verdict. With a `record`, the
// results are handed back in it, and the stop flag, the arming and the JSON file are left alone
// here.
std::optional<Verdict> WizardSession::run_test(int index, const TestSettings& settings, CardRunRecord* record)
{
    // Bound once, so the early returns below need not know whose refusal they set.
    NotTested& why_not_run = record != nullptr ? record->refusal : refusal;
    const std::string started = utc_timestamp_iso();
    // This reference is used to the end of the run, so the device list must not change meanwhile.
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    const TestProfile& profile = profile_row(settings.profile);

    print_blank_line();
    print_rule();
    print_line(" Running " + profile.name + " on " + device.name, Cyan);
    print_rule();

    std::uint64_t free_vram = 0;
    std::uint64_t total_vram = 0;
    std::unique_ptr<MemoryBackend> backend;
    if (demo) {
        total_vram = device.total_bytes;
        free_vram = demo_free_vram(total_vram);
        backend = std::make_unique<SimulatedMemoryBackend>(std::vector<Fault>{});
    } else {
        auto cuda_backend = std::make_unique<CudaMemoryBackend>(cuda, device.ordinal);
        // The check goes back to the session through `this`, so the backend must not outlive it.
        cuda_backend->set_lost_check([this, uuid = device.uuid, bus_id = device.pci_bus_id] {
            return nvml.loaded() && nvml.gpu_is_lost(uuid, bus_id);
        });
        std::string error;
        if (!cuda_backend->acquire_context(error)) {
            print_line("  Could not open the GPU: " + error, Red);
            why_not_run = NotTested::NoGpu;
            return std::nullopt;
        }
        if (!cuda_backend->query_memory(free_vram, total_vram, error)) {
            print_line("  Could not query free VRAM: " + error, Red);
            why_not_run = NotTested::NoGpu;
            return std::nullopt;
        }
        backend = std::move(cuda_backend);
        bool budget_lower = false;
        // Free VRAM is measured and limited anew, since it may have changed after the review.
        free_vram = usable_free_vram(index, free_vram, budget_lower);
        if (budget_lower)
            print_line("  Windows' VRAM budget leaves " + format_bytes(free_vram) + " free - the test takes its share.",
                       DarkGrey);
    }

    std::uint64_t test_bytes = compute_tested_bytes(free_vram, settings.percent, demo);
    if (demo_cap_reached(test_bytes, demo))
        print_line("  Demo mode: the tested buffer is capped at " + format_bytes(test_bytes) + ".", DarkYellow);
    // Checked before allocating: stepping down only makes the buffer smaller and could not help a
    // share that is too small already.
    if (test_bytes < minimum_test_bytes) {
        print_share_below_floor(free_vram, settings.percent);
        why_not_run = NotTested::TooLittleVram;
        return std::nullopt;
    }
    // May reduce `test_bytes`; the plan, the report and the result line below are therefore built
    // after it.
    if (!allocate_with_step_down(*backend, test_bytes)) {
        print_allocation_failure();
        why_not_run = NotTested::AllocationRefused;
        return std::nullopt;
    }
    print_line("  Locked " + format_bytes(test_bytes) + " of VRAM for testing.", DarkGreen);

    TelemetrySnapshot before;
    // Read with the buffer allocated but before any sweep, as the baseline for the ECC comparison
    // and the report.
    take_snapshot(index, before);

    // Clears a stop left over from an earlier run. With a record the flag is not touched, so a
    // stop already asked for stays in force.
    if (record == nullptr) stop_requested.exchange(false);

    SweepPlan plan = make_plan(profile, test_bytes, settings.minutes);
    plan.verify_on = settings.verify_on;
    ReportContext context = context_before_sweep(device, profile, plan, before, demo);
    context.total_vram = total_vram;
    context.free_vram = free_vram;
    context.buffer_bytes = test_bytes;
    const RunFacts facts = describe_run(*this, index, settings, started);

    // The common zero point for the unfinished record and for the time at which errors began.
    const double sweep_origin = monotonic_seconds();
    // These three objects are destroyed in reverse order, so the writer and the registration are
    // gone before the progress they refer to.
    SweepSoFar so_far(context, facts, profile.name, plan.patterns, sweep_origin);
    const SweepSoFarRegistration registered(index, so_far);
    const StoppedRunWriter stopped_writer(record == nullptr ? single_run_writer(so_far, json_path)
                                                            : std::function<void()>());
    const int warm_passes = demo_warm_passes(context.planned_passes);
    TelemetrySampler sampler(telemetry_reader(demo, nvml, device, before, warm_passes), monotonic_seconds);
    // Sampling is skipped for a card that gave no first snapshot.
    if (before.found) start_sampler(sampler);
    int passes_begun = 0;

    ProgressLine progress;
    SweepCallbacks callbacks;
    // A status text marks the start of a pass. The counter goes up first, so the first pass is
    // number 1 for the sampler and the live channel alike.
    callbacks.on_status = [&progress, &sampler, &passes_begun, &so_far](const std::string& text) {
        sampler.pass_began(++passes_begun);
        so_far.pass_began();
        if (CardChannel* channel = card_channel()) channel->pass.store(passes_begun);
        // Ends the live progress line before the status text is printed below it.
        progress.finish();
        print_line("  " + text, DarkCyan);
    };
    callbacks.on_detail = [](const std::string& text) { print_line("      " + text, DarkGrey); };
    // A card tested beside others counts its errors on its live line.
    CardChannel* channel = card_channel();
    // Receives the mismatches of one pass, which are added to the channel's running total. A pass
    // without mismatches does not mark errors in the sampler.
    callbacks.on_pass_verified = [channel, &so_far, &sampler](std::uint64_t mismatches) {
        so_far.pass_verified(mismatches);
        if (mismatches > 0) sampler.errors_found();
        if (channel != nullptr) channel->errors += mismatches;
    };
    callbacks.on_progress = [&progress](std::uint64_t done, std::uint64_t total) {
        // Started on the first update, because the total is first known there; finishing it at a
        // new pass makes way for the next line.
        if (!progress.is_active()) progress.begin("verify", total);
        progress.update(done, std::string());
    };

    // The engine gets a plain pointer; ownership stays with `backend`, which has to live until the
    // sweep is over.
    SweepEngine engine(backend.get(), &stop_requested, std::move(callbacks));

    // Armed for the length of the sweep alone.
    if (record == nullptr) set_stop_armed(true);
    SweepResult result = engine.run_sweep(plan);
    if (record == nullptr) set_stop_armed(false);
    progress.finish();
    // Stopped before its record is taken, so no sample is added while the record is being used.
    sampler.stop();
    TelemetryRecord telemetry_record = sampler.record();
    // Sets the error counts of the passes against the samples and the time since the sweep began.
    telemetry_record.errors_began =
        find_errors_began(pass_mismatches(result), telemetry_record.samples, monotonic_seconds() - sweep_origin);

    TelemetrySnapshot after;
    // Taken while the buffer is still allocated, so the card is read in the same state as before
    // the sweep.
    take_snapshot(index, after);
    // Has to come before the report, the result line and the verdict, which all read `result`, and
    // before the demo readings replace `after`.
    judge_card_ecc(before, after, telemetry_record.samples, result);
    // The simulated card has warmed up under load: fully, whenever the run
    // ended, as its after-snapshot always shows.
    if (demo) after = demo_warmed_snapshot(before, warm_passes, warm_passes);

    // The memory goes back to the card before any report is rendered or written, so a slow disk
    // does not keep it occupied.
    backend->release();
    print_blank_line();
    print_line("  Released the VRAM allocation.", DarkGrey);

    // Replaces the earlier readings that stood in the context during the sweep.
    context.telemetry_after = after;
    context.telemetry_record = std::move(telemetry_record);
    context.stop_cause = stop_cause();

    print_blank_line();
    render_report(result, context);
    // Beside the others, a card's page goes beside its own log.
    std::string page = report_page_path(record != nullptr ? std::string() : html_path, log_path());
    // An empty path skips the write. After a failed one the path is cleared, so that neither the
    // console nor the record points to a page that was not written.
    if (!page.empty() && !write_report_page(page, render_html_report(result, context, facts)))
        page.clear();
    const std::string path = log_path();
    if (!path.empty()) print_field("Log file", path);
    if (!page.empty()) print_field("Report", page);
    // Uses the size that was really locked, not the share first chosen.
    const std::string result_text = result_line(result, device.pci_bus_id, profile.name, test_bytes);
    log_line(result_text);
    if (record != nullptr) {
        record->report_page = page;
        record->result_line = result_text;
        // Rendered but not written: it travels in the record, as does the result line.
        record->json = render_json_report(result, context, facts);
    } else {
        // Assigned even when empty, so that a page from an earlier run is not taken for this
        // one's.
        last_report_page = page;
        if (!json_path.empty()) write_json_report(json_path, render_json_report(result, context, facts));
    }
    // Done with and without a record, unlike the JSON file.
    remember_card_metrics(tested_card_metrics(result, context, facts, unix_time_seconds()));
    print_blank_line();
    return verdict(result);
}
