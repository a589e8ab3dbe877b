#include "run/single_card_run.h"

#include <functional>

#include "console/console.h"
#include "console/stop_watchdog.h"
#include "run/metrics_file.h"
#include "run/record_file.h"
#include "run/unfinished_run.h"

namespace {

// The card's record as its sweep stands, for the stop watchdog.
std::function<void()> stopped_card_writer(int index, const std::string& json_path)
{
    return [index, json_path] {
        UnfinishedRecord record;
        if (!record_sweep_so_far(index, record)) return;
        log_result_line(record.result_line);
        remember_card_metrics(record.metrics);
        if (!json_path.empty()) write_json_report(json_path, record.json);
    };
}

}  // namespace

void write_json_report(const std::string& path, const std::string& json)
{
    if (write_record_file(path, json, "JSON report") && path != "-") print_field("JSON report", path);
}

CardOutcome run_single_card(const Bench& bench, int index, const TestSettings& settings, const std::string& json_path,
                            const RunContext& run)
{
    const StoppedRunWriter stopped_writer(stopped_card_writer(index, json_path));
    const CardOutcome outcome = test_card_or_error(bench, index, settings, run, console_sink());
    if (!outcome.tested) return outcome;
    if (!json_path.empty()) write_json_report(json_path, outcome.json);
    remember_card_metrics(outcome.metrics);
    print_blank_line();
    return outcome;
}
