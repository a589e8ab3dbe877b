#include "run/single_card_run.h"

#include <functional>

#include "console/console.h"
#include "console/stop_watchdog.h"
#include "engine/call_watch.h"
#include "run/metrics_file.h"
#include "run/record_file.h"
#include "run/run_options.h"
#include "run/unfinished_run.h"

namespace {

// The card's record as its sweep stands, once it stopped responding.
void write_stalled_card(const Bench& bench, int index, const TestSettings& settings, const std::string& json_path,
                        const Stall& stall)
{
    const UnfinishedRecord record = stalled_card_record(bench, index, settings, stall, log_path());
    log_result_line(record.result_line);
    remember_card_metrics(record.metrics);
    if (!json_path.empty()) write_json_report(json_path, record.json);
}

// For the stop watchdog: the record when the sweep does not answer a stop.
std::function<void()> stopped_card_writer(const Bench& bench, int index, const TestSettings& settings,
                                          const std::string& json_path, const CallWatch& watch)
{
    return [&bench, index, &settings, json_path, &watch] {
        write_stalled_card(bench, index, settings, json_path,
                           Stall{true, watch.in_work(), format_text("no answer within %.0f s of the stop request",
                                                                    stop_grace_seconds)});
    };
}

// For the stop watchdog: a driver call past its bound gives the card up,
// writes its record and ends the program, the only card being lost.
std::function<void()> stalled_call_check(const Bench& bench, int index, const TestSettings& settings,
                                         const std::string& json_path, CallWatch& watch)
{
    return [&bench, index, &settings, json_path, &watch] {
        std::string call;
        std::string in_work;
        if (!watch.overdue(monotonic_seconds(), call, in_work)) return;
        watch.give_up();
        const Stall stall{false, in_work, call};
        print_error_line(stall_line(stall) + " - its record is written and the program ends.");
        write_stalled_card(bench, index, settings, json_path, stall);
        const int session_end = session_end_exit_status();
        end_leaving_stuck_calls(session_end != 0 ? session_end : verdict_status(Verdict::Fail));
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
    CallWatch watch;
    const StoppedRunWriter stopped_writer(stopped_card_writer(bench, index, settings, json_path, watch),
                                          stalled_call_check(bench, index, settings, json_path, watch));
    RunContext watched = run;
    watched.watch = &watch;
    const CardOutcome outcome = test_card_or_error(bench, index, settings, watched, console_sink());
    if (!outcome.tested) return outcome;
    if (!json_path.empty()) write_json_report(json_path, outcome.json);
    remember_card_metrics(outcome.metrics);
    print_blank_line();
    return outcome;
}
