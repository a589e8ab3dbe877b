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

UnfinishedRecord SweepSoFar::record(double now_seconds) const
{
    SweepResult result;
    {
        std::lock_guard<std::mutex> hold(lock_);
        result = seen_;
    }
    result.aborted = true;
    result.passes_done = next_pass_number(result.passes) - 1;
    result.elapsed_seconds = now_seconds - origin_;
    result.warnings.push_back(format_text(
        "The test did not answer the stop request within %.0f s: this record was written without it.",
        stop_grace_seconds));
    ReportContext context = context_;
    context.stop_cause = stop_cause();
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

bool record_sweep_so_far(int index, UnfinishedRecord& record)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    const auto found = running_sweeps.find(index);
    if (found == running_sweeps.end()) return false;
    record = found->second->record(monotonic_seconds());
    return true;
}

UnfinishedRecord error_record(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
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
    SweepResult result;
    result.error = reason;
    return record_of(result, context, describe_run(bench, index, settings, utc_timestamp_iso(), log_path), profile.name);
}
