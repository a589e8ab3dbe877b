#include "engine/card_ecc_findings.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace {

// Uncorrectable: a fault that tells of uncorrectable errors in the run.
enum class Weight { Uncorrectable, Fault, Warning };

using SampledCount = std::optional<std::uint64_t> TelemetrySample::*;

// A count that must not rise during the run.
struct CountRule {
    std::function<HealthFigure(const TelemetrySnapshot&)> figure;
    SampledCount sampled;  // the same count in the run's samples; null when it is not sampled
    Weight weight;
    const char* call;  // the NVML call that reads the figure
    const char* what;
};

// A yes/no figure that must not turn on during the run.
struct FlagRule {
    HealthFigure MemoryHealth::*flag;
    bool always_fault;  // false: a fault only when the run shows uncorrectable errors
    HealthFigure MemoryHealth::*cause;  // the count a warning names; null when none
    const char* cause_what;
    const char* call;
    const char* what;
};

HealthFigure of(bool read, std::uint64_t value)
{
    return HealthFigure{read, value};
}

HealthFigure health(const TelemetrySnapshot& s, HealthFigure MemoryHealth::*figure)
{
    return s.memory_health.*figure;
}

const std::vector<CountRule>& count_rules()
{
    using S = const TelemetrySnapshot&;
    static const std::vector<CountRule> list = {
        {[](S s) { return of(s.has_ecc_uncorrected, s.ecc_uncorrected); }, &TelemetrySample::ecc_uncorrected,
         Weight::Uncorrectable, "nvmlDeviceGetMemoryErrorCounter", "uncorrected ECC errors (driver session)"},
        {[](S s) { return health(s, &MemoryHealth::ecc_lifetime_uncorrected); }, nullptr, Weight::Uncorrectable,
         "nvmlDeviceGetMemoryErrorCounter", "uncorrected ECC errors (lifetime)"},
        {[](S s) { return health(s, &MemoryHealth::retired_double_bit); }, nullptr, Weight::Uncorrectable,
         "nvmlDeviceGetRetiredPages", "pages retired after double-bit errors"},
        {[](S s) { return health(s, &MemoryHealth::remapped_uncorrected); }, nullptr, Weight::Uncorrectable,
         "nvmlDeviceGetRemappedRows", "rows remapped for uncorrectable errors"},
        {[](S s) { return of(s.has_ecc_corrected, s.ecc_corrected); }, &TelemetrySample::ecc_corrected,
         Weight::Warning, "nvmlDeviceGetMemoryErrorCounter", "corrected ECC errors (driver session)"},
        {[](S s) { return health(s, &MemoryHealth::ecc_lifetime_corrected); }, nullptr, Weight::Warning,
         "nvmlDeviceGetMemoryErrorCounter", "corrected ECC errors (lifetime)"},
        {[](S s) { return health(s, &MemoryHealth::retired_single_bit); }, nullptr, Weight::Warning,
         "nvmlDeviceGetRetiredPages", "pages retired after single-bit errors"},
        {[](S s) { return health(s, &MemoryHealth::remapped_corrected); }, nullptr, Weight::Warning,
         "nvmlDeviceGetRemappedRows", "rows remapped for correctable errors"},
    };
    return list;
}

const std::vector<FlagRule>& flag_rules()
{
    static const std::vector<FlagRule> list = {
        {&MemoryHealth::remapping_failed, true, nullptr, "", "nvmlDeviceGetRemappedRows", "a row remapping failed"},
        {&MemoryHealth::retirement_pending, false, &MemoryHealth::retired_single_bit,
         "pages retired after single-bit errors", "nvmlDeviceGetRetiredPagesPendingStatus",
         "a page retirement is pending"},
        {&MemoryHealth::remapping_pending, false, &MemoryHealth::remapped_corrected,
         "rows remapped for correctable errors", "nvmlDeviceGetRemappedRows", "a row remapping is pending"},
    };
    return list;
}

// The count after the run, or the highest one the samples saw when that is
// higher or the after-read failed.
HealthFigure highest_seen(HealthFigure after, const std::vector<TelemetrySample>& samples, SampledCount sampled)
{
    if (sampled == nullptr) return after;
    for (const TelemetrySample& sample : samples) {
        const std::optional<std::uint64_t>& count = sample.*sampled;
        if (count && (!after.read || *count > after.value)) after = HealthFigure{true, *count};
    }
    return after;
}

// The rise as a line, or empty when there is none.
std::string rise(const char* what, const HealthFigure& before, const HealthFigure& after)
{
    if (!before.read || !after.read || after.value <= before.value) return "";
    return std::string(what) + " rose from " + std::to_string(before.value) + " to " + std::to_string(after.value) +
           " during the run";
}

// A flag already set before the run is the card's history, shown by the
// memory health lines; only one that turned on during it is the run's.
bool turned_on(const HealthFigure& before, const HealthFigure& after)
{
    return before.read && after.read && before.value == 0 && after.value != 0;
}

void add_fault(SweepResult& result, const char* call, const std::string& line)
{
    HardwareFault fault;
    fault.kind = HardwareFaultKind::CardEcc;
    fault.call = call;
    fault.text = line;
    result.hardware_faults.push_back(fault);
}

}  // namespace

void judge_card_ecc(const TelemetrySnapshot& before, const TelemetrySnapshot& after,
                    const std::vector<TelemetrySample>& samples, SweepResult& result)
{
    // A driver call that answered an uncorrectable error counts as the run's.
    bool uncorrectable =
        std::any_of(result.hardware_faults.begin(), result.hardware_faults.end(),
                    [](const HardwareFault& fault) { return fault.kind == HardwareFaultKind::EccUncorrectable; });
    for (const CountRule& rule : count_rules()) {
        const std::string line =
            rise(rule.what, rule.figure(before), highest_seen(rule.figure(after), samples, rule.sampled));
        if (line.empty()) continue;
        if (rule.weight == Weight::Warning) {
            result.warnings.push_back(line);
            continue;
        }
        add_fault(result, rule.call, line);
        uncorrectable = uncorrectable || rule.weight == Weight::Uncorrectable;
    }
    for (const FlagRule& rule : flag_rules()) {
        if (!turned_on(before.memory_health.*rule.flag, after.memory_health.*rule.flag)) continue;
        const std::string line = std::string(rule.what) + " after the run";
        if (rule.always_fault || uncorrectable) {
            add_fault(result, rule.call, line);
            continue;
        }
        const HealthFigure& cause = after.memory_health.*rule.cause;
        result.warnings.push_back(cause.read ? line + " (" + std::to_string(cause.value) + " " + rule.cause_what + ")"
                                             : line);
    }
}
