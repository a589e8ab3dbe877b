#include "run/unfinished_run.h"

#include <map>
#include <utility>

#include "console/console.h"
#include "console/stop_watchdog.h"
#include "engine/sweep/pass_list_bound.h"
#include "engine/test_patterns.h"
#include "run/metrics_file.h"
#include "run/tested_size.h"
#include "run/run_steps.h"
#include "run/bench.h"

namespace {

UnfinishedRecord record_of(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                           const std::string& profile_name)
{
    UnfinishedRecord record;
    record.verdict = verdict(result);
    record.result_line = result_line(result, context.pci_bus_id, profile_name, context.buffer_bytes);
    record.json = render_json_report(result, context, facts);
    record.metrics = tested_card_metrics(result, context, facts, unix_time_seconds());
    return record;
}

// The running sweeps by card index; held while one is read, so that a
// sweep that ends meanwhile waits before it goes.
std::mutex registry_lock;
std::map<int, const SweepSoFar*> running_sweeps;

}  // namespace

SweepSoFar::SweepSoFar(ReportContext context, RunFacts facts, std::string profile_name,
                       std::vector<TestPattern> patterns, double origin_seconds)
    : context_(std::move(context)), facts_(std::move(facts)), profile_name_(std::move(profile_name)),
      patterns_(std::move(patterns)), origin_(origin_seconds)
{
}

void SweepSoFar::pass_began()
{
    std::lock_guard<std::mutex> hold(lock_);
    PassResult pass;
    pass.number = next_pass_number(seen_.passes);
    pass.begun_seconds = monotonic_seconds() - origin_;
    const std::size_t begun = static_cast<std::size_t>(pass.number - 1);
    pass.sweep = static_cast<std::int32_t>(patterns_.empty() ? 1 : begun / patterns_.size() + 1);
    if (!patterns_.empty()) {
        const TestPattern& pattern = patterns_[begun % patterns_.size()];
        pass.pattern_name = pattern.name;
        pass.value = pattern.value;
    }
    // Bounded as the sweep's own list, so that a long soak keeps little here.
    add_pass_bounded(seen_.passes, std::move(pass));
}

void SweepSoFar::pass_verified(std::uint64_t mismatches)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!seen_.passes.empty()) seen_.passes.back().mismatches += mismatches;
}

namespace {

// The stall as the fault of a GPU that stopped responding, in `pass`.
HardwareFault stall_fault(const Stall& stall, const SweepResult& result)
{
    HardwareFault fault;
    fault.kind = HardwareFaultKind::GpuLost;
    fault.call = stall.in_work.empty() ? std::string("no call") : stall.in_work;
    fault.stage = stall.in_work;
    if (!result.passes.empty()) {
        fault.pass = next_pass_number(result.passes) - 1;
        fault.pattern = result.passes.back().pattern_name;
    }
    fault.text = stall.text;
    return fault;
}

void note_stall(const Stall& stall, SweepResult& result)
{
    result.aborted = stall.stop_unanswered;
    result.hardware_faults.push_back(stall_fault(stall, result));
    result.warnings.push_back(stall.stop_unanswered
                                  ? format_text("The test did not answer the stop request within %.0f s: this "
                                                "record was written without it.",
                                                stop_grace_seconds)
                                  : std::string("A driver call did not return within its bound: this record was "
                                                "written without the test's end."));
}

}  // namespace

std::string stall_line(const Stall& stall)
{
    return "  The GPU stopped responding" + (stall.in_work.empty() ? std::string() : " while " + stall.in_work) + ": " +
           stall.text;
}

UnfinishedRecord SweepSoFar::record(double now_seconds, const Stall& stall) const
{
    SweepResult result;
    {
        std::lock_guard<std::mutex> hold(lock_);
        result = seen_;
    }
    result.passes_done = next_pass_number(result.passes) - 1;
    result.elapsed_seconds = now_seconds - origin_;
    note_stall(stall, result);
    ReportContext context = context_;
    if (stall.stop_unanswered) context.stop_cause = stop_cause();
    return record_of(result, context, facts_, profile_name_);
}

SweepSoFarRegistration::SweepSoFarRegistration(int index, const SweepSoFar& sweep) : index_(index)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    running_sweeps[index] = &sweep;
}

SweepSoFarRegistration::~SweepSoFarRegistration()
{
    std::lock_guard<std::mutex> hold(registry_lock);
    running_sweeps.erase(index_);
}

namespace {

UnfinishedRecord card_record(const Bench& bench, int index, const TestSettings& settings, const SweepResult& result,
                             const std::string& log_path)
{
    const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
    const TestProfile& profile = profile_row(settings.profile);
    ReportContext context;
    context.device_name = device.name;
    context.pci_bus_id = device.pci_bus_id;
    context.profile_label = profile.name + " - " + profile.description;
    context.total_vram = device.total_bytes;
    context.planned_passes = 0;
    return record_of(result, context, describe_run(bench, index, settings, utc_timestamp_iso(), log_path), profile.name);
}

}  // namespace

UnfinishedRecord stalled_card_record(const Bench& bench, int index, const TestSettings& settings, const Stall& stall,
                                     const std::string& log_path)
{
    {
        std::lock_guard<std::mutex> hold(registry_lock);
        const auto found = running_sweeps.find(index);
        if (found != running_sweeps.end()) return found->second->record(monotonic_seconds(), stall);
    }
    SweepResult result;
    result.error = "the card stopped responding before its sweep began";
    note_stall(stall, result);
    return card_record(bench, index, settings, result, log_path);
}

UnfinishedRecord error_record(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
                              const std::string& log_path)
{
    SweepResult result;
    result.error = reason;
    return card_record(bench, index, settings, result, log_path);
}
