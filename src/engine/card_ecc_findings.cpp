#include "engine/card_ecc_findings.h"

#include <functional>

namespace {

enum class Change { Rise, NewlySet };  // a count that grew; a yes/no figure that turned yes

struct Rule {
    std::function<HealthFigure(const TelemetrySnapshot&)> figure;
    Change change;
    bool fault;        // false: a warning
    const char* call;  // the NVML call that reads the figure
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

const std::vector<Rule>& rules()
{
    using S = const TelemetrySnapshot&;
    static const std::vector<Rule> list = {
        {[](S s) { return of(s.has_ecc_uncorrected, s.ecc_uncorrected); }, Change::Rise, true,
         "nvmlDeviceGetMemoryErrorCounter", "uncorrected ECC errors (driver session)"},
        {[](S s) { return health(s, &MemoryHealth::ecc_lifetime_uncorrected); }, Change::Rise, true,
         "nvmlDeviceGetMemoryErrorCounter", "uncorrected ECC errors (lifetime)"},
        {[](S s) { return health(s, &MemoryHealth::retired_double_bit); }, Change::Rise, true,
         "nvmlDeviceGetRetiredPages", "pages retired after double-bit errors"},
        {[](S s) { return health(s, &MemoryHealth::retirement_pending); }, Change::NewlySet, true,
         "nvmlDeviceGetRetiredPagesPendingStatus", "a page retirement is pending"},
        {[](S s) { return health(s, &MemoryHealth::remapped_uncorrected); }, Change::Rise, true,
         "nvmlDeviceGetRemappedRows", "rows remapped for uncorrectable errors"},
        {[](S s) { return health(s, &MemoryHealth::remapping_failed); }, Change::NewlySet, true,
         "nvmlDeviceGetRemappedRows", "a row remapping failed"},
        {[](S s) { return of(s.has_ecc_corrected, s.ecc_corrected); }, Change::Rise, false,
         "nvmlDeviceGetMemoryErrorCounter", "corrected ECC errors (driver session)"},
        {[](S s) { return health(s, &MemoryHealth::ecc_lifetime_corrected); }, Change::Rise, false,
         "nvmlDeviceGetMemoryErrorCounter", "corrected ECC errors (lifetime)"},
        {[](S s) { return health(s, &MemoryHealth::retired_single_bit); }, Change::Rise, false,
         "nvmlDeviceGetRetiredPages", "pages retired after single-bit errors"},
    };
    return list;
}

// The rule's finding as a line, or empty when the figures show none.
std::string finding(const Rule& rule, const HealthFigure& before, const HealthFigure& after)
{
    if (rule.change == Change::Rise) {
        if (!before.read || !after.read || after.value <= before.value) return "";
        return std::string(rule.what) + " rose from " + std::to_string(before.value) + " to " +
               std::to_string(after.value) + " during the run";
    }
    // A flag already set before the run is the card's history, shown by the
    // memory health lines; only one that turned on during it is the run's.
    if (!before.read || !after.read || before.value != 0 || after.value == 0) return "";
    return std::string(rule.what) + " after the run";
}

}  // namespace

void judge_card_ecc(const TelemetrySnapshot& before, const TelemetrySnapshot& after, SweepResult& result)
{
    if (!before.found || !after.found) return;
    for (const Rule& rule : rules()) {
        const std::string line = finding(rule, rule.figure(before), rule.figure(after));
        if (line.empty()) continue;
        if (!rule.fault) {
            result.warnings.push_back(line);
            continue;
        }
        HardwareFault fault;
        fault.kind = HardwareFaultKind::CardEcc;
        fault.call = rule.call;
        fault.text = line;
        result.hardware_faults.push_back(fault);
    }
}
