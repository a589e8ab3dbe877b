#include "run/multi_card_run.h"

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "console/console.h"
#include "console/stop_watchdog.h"
#include "report/runs_report.h"
#include "engine/worker_pool.h"
#include "platform/paths.h"
#include "platform/thread_start.h"
#include "run/card_choice.h"
#include "run/card_sink.h"
#include "run/live_card_lines.h"
#include "run/metrics_file.h"
#include "run/not_tested_record.h"
#include "run/card_outcome.h"
#include "run/record_file.h"
#include "run/unfinished_run.h"

namespace {

// The line before the sweeps start, in words that fit the number of cards.
std::string testing_line(std::size_t cards)
{
    if (cards == 0) return "  No GPU can be tested.";
    if (cards == 1) return "  Testing 1 GPU - Ctrl+C stops it.";
    return format_text("  Testing %d GPUs at once - Ctrl+C stops all of them.", static_cast<int>(cards));
}

// One card under test: what its thread prints and logs, and what it found.
struct CardSlot {
    CardRecord record;
    CardSink sink;
    bool runnable = false;
    std::string refused_message;  // why it was not tested
};

// "0000:41:00.0" in a file name: no colons, which Windows refuses.
std::string file_word(const std::string& bus_id)
{
    std::string word = bus_id.empty() ? std::string("gpu") : bus_id;
    for (char& c : word) {
        if (c == ':' || c == '/' || c == '\\' || c == ' ') c = '-';
    }
    return word;
}

// The card's log beside the main one: tamsic_<time>_<bus id>.log.
void open_card_log(CardSlot& slot, bool demo)
{
    const std::string main_log = log_path();
    if (main_log.empty()) return;  // the main log told why there is none
    const std::string stem = main_log.size() > 4 ? main_log.substr(0, main_log.size() - 4) : main_log;
    std::string error;
    if (!slot.sink.open_log(stem + "_" + file_word(slot.record.bus_id) + ".log", error)) {
        slot.sink.line("No log file for this card: " + error, Yellow, false);
        return;
    }
    slot.record.log_path = slot.sink.log_path();
    slot.sink.log(log_header_line(demo));
}

void mark_not_tested(CardSlot& slot, NotTested reason, const std::string& message, const Bench& bench,
                     const UnattendedOptions& options)
{
    slot.sink.line(message, Red);
    slot.refused_message = message;
    slot.record.verdict = "NOT_TESTED";
    slot.record.status = status_nothing_tested;
    slot.record.report_json =
        note_not_tested(reason, message, options, bench, slot.record.index, slot.record.result_line, slot.sink);
}

// Where a card's status review goes: its own lines, or nowhere when the
// caller (the wizard) has shown it already.
OutputSink& status_sink(CardSlot& slot, const UnattendedOptions& options)
{
    static DiscardingSink shown_already;
    return options.status_shown ? static_cast<OutputSink&>(shown_already) : slot.sink;
}

// On the calling thread, one card after the other: the card's status
// review, printed to its own sink.
void review_card(CardSlot& slot, const Bench& bench, const UnattendedOptions& options)
{
    std::string refused;
    std::uint64_t free_vram = 0;
    NotTested why = NotTested::NoGpu;
    if (!display_allows_test(bench, slot.record.index, options.allow_display, refused)) {
        mark_not_tested(slot, NotTested::DisplayRefused, refused, bench, options);
        slot.sink.line("  Add --allow-display to test it anyway.", DarkYellow);
    } else if (!bench.show_gpu_status(slot.record.index, free_vram, why, status_sink(slot, options))) {
        mark_not_tested(slot, why, stopped_message(why), bench, options);
    } else {
        bench.print_ready_summary(slot.record.index, options.settings, free_vram, status_sink(slot, options));
        slot.runnable = true;
    }
}

// A record written for the card without a sweep result of its own: its
// RESULT line goes to its log, its metrics to the run's list.
void take_unfinished_record(CardSlot& slot, const UnfinishedRecord& unfinished)
{
    slot.record.verdict = verdict_word(unfinished.verdict);
    slot.record.status = verdict_status(unfinished.verdict);
    slot.record.result_line = unfinished.result_line;
    slot.record.report_json = unfinished.json;
    slot.sink.log_result(unfinished.result_line);
    remember_card_metrics(unfinished.metrics);
}

// The card's outcome into its record; the thread that wrote it lets go.
void finish_card(CardSlot& slot, const CardOutcome& outcome, const Bench& bench, const UnattendedOptions& options)
{
    if (outcome.tested) {
        slot.record.verdict = verdict_word(outcome.verdict);
        slot.record.status = verdict_status(outcome.verdict);
        slot.record.result_line = outcome.result_line;
        slot.record.report_json = outcome.json;
        slot.record.page_path = outcome.page_path;
        remember_card_metrics(outcome.metrics);
    } else {
        mark_not_tested(slot, outcome.not_tested, stopped_message(outcome.not_tested), bench, options);
    }
    slot.sink.close_log();
    slot.sink.live.finished.store(true);
}

// The card's own thread: its context is made current here, and stays so.
void run_card(CardSlot& slot, const Bench& bench, const UnattendedOptions& options)
{
    RunContext run;
    run.arms_stop = false;
    run.live = &slot.sink.live;
    run.write_page = options.write_page;
    finish_card(slot, test_card_or_error(bench, slot.record.index, options.settings, run, slot.sink), bench, options);
}

// Each running card on a thread of its own; a card whose thread the
// system refuses is ERROR, and the others run.
void start_cards(const std::vector<CardSlot*>& running, std::vector<std::thread>& threads, const Bench& bench,
                 const UnattendedOptions& options)
{
    for (CardSlot* slot : running) {
        std::thread thread;
        std::string error;
        if (platform::start_thread(thread, [slot, &bench, &options] { run_card(*slot, bench, options); }, error)) {
            threads.push_back(std::move(thread));
            continue;
        }
        finish_card(*slot, card_error(bench, slot->record.index, options.settings, error, slot->sink), bench, options);
    }
}

// The card's lines as its thread printed them; its own log has them, so
// the run's log does not get them again.
void print_card_report(const CardSlot& slot)
{
    const std::string rule(static_cast<std::size_t>(console_width), '=');
    print_line(std::string(), Default, false);
    print_line(rule, DarkGrey, false);
    print_line(format_text(" GPU #%d  %s  [%s]", slot.record.index, slot.record.name.c_str(),
                           slot.record.bus_id.c_str()),
               Cyan, false);
    print_line(rule, DarkGrey, false);
    for (const KeptLine& line : slot.sink.lines()) {
        if (line.for_caller)
            print_error_line(line.text);
        else
            print_line(line.text, line.colour, false);
    }
}

void write_runs_report(const UnattendedOptions& options, const CardsOutcome& outcome)
{
    RunsFacts facts;
    facts.started = outcome.started;
    facts.demo = options.demo;
    facts.log_path = log_path();
    facts.verdict = outcome.verdict;
    std::vector<std::string> reports;
    for (const CardRecord& card : outcome.cards) reports.push_back(card.report_json);
    if (write_record_file(options.json_path, render_runs_report(facts, reports), "JSON report") &&
        options.json_path != "-")
        print_field("JSON report", options.json_path);
}

// The stop watchdog's record of every card, when a sweep did not answer
// a stop request in time: a finished card's own, a running one's as its
// sweep stands.
void write_unanswered_cards(const std::vector<std::unique_ptr<CardSlot>>& slots, const Bench& bench,
                            const UnattendedOptions& options, const std::string& started)
{
    CardsOutcome outcome;
    outcome.started = started;
    for (const auto& slot : slots) {
        if (!slot->sink.live.finished.load()) {
            UnfinishedRecord unfinished;
            if (!record_sweep_so_far(slot->record.index, unfinished))
                unfinished = error_record(bench, slot->record.index, options.settings,
                                          "the test did not answer the stop request", slot->sink.log_path());
            take_unfinished_record(*slot, unfinished);
        }
        print_line(format_text("  GPU #%d  [%s] ... %s", slot->record.index, slot->record.bus_id.c_str(),
                               slot->record.verdict.c_str()),
                   Default);
        outcome.cards.push_back(slot->record);
    }
    outcome.status = worst_status(outcome.cards);
    outcome.verdict = status_word(outcome.status);
    if (!options.json_path.empty()) write_runs_report(options, outcome);
}

// A run that tested no card says why on standard error, card by card,
// as a one-card run does: "  GPU #1 drives a display - it was not tested.",
// "  GPU #2: Too little free VRAM - nothing was tested."
void tell_why_nothing_was_tested(const std::vector<std::unique_ptr<CardSlot>>& slots)
{
    for (const auto& slot : slots) {
        if (slot->record.status != status_nothing_tested) return;
    }
    for (const auto& slot : slots) {
        const std::string why = trim(slot->refused_message);
        print_error_line(why.rfind("GPU #", 0) == 0 ? "  " + why : format_text("  GPU #%d: ", slot->record.index) + why);
    }
}

}  // namespace

int worst_status(const std::vector<CardRecord>& cards)
{
    // A card that was asked for and not tested is no pass: a script that
    // trusts the status must not take it for one.
    for (const int status : {status_fail, status_error, status_aborted, status_nothing_tested}) {
        for (const CardRecord& card : cards) {
            if (card.status == status) return status;
        }
    }
    return cards.empty() ? status_nothing_tested : status_pass;
}

const char* status_word(int status)
{
    switch (status) {
    case status_pass:
        return "PASS";
    case status_fail:
        return "FAIL";
    case status_error:
        return "ERROR";
    case status_aborted:
        return "ABORTED";
    default:
        break;
    }
    return "NOT_TESTED";
}

namespace {

using Slots = std::vector<std::unique_ptr<CardSlot>>;

// On the calling thread, card by card: each card's log opened and its
// status reviewed into its own sink.
Slots review_cards(const Bench& bench, const std::vector<int>& indices, const UnattendedOptions& options)
{
    Slots slots;
    for (const int index : indices) {
        auto slot = std::make_unique<CardSlot>();
        const CudaDevice& device = bench.devices[static_cast<std::size_t>(index)];
        slot->record.index = index;
        slot->record.name = device.name;
        slot->record.bus_id = device.pci_bus_id;
        open_card_log(*slot, options.demo);
        review_card(*slot, bench, options);
        slots.push_back(std::move(slot));
    }
    return slots;
}

// The runnable cards' tests at once, one stop request stopping all, the
// live lines drawn until every card is done.
void test_at_once(const Slots& slots, const Bench& bench, const UnattendedOptions& options,
                  const std::string& started)
{
    std::vector<CardSlot*> running;
    for (const auto& slot : slots) {
        if (slot->runnable) running.push_back(slot.get());
    }
    print_blank_line();
    print_line(testing_line(running.size()), Cyan);

    // The helper threads of the verification are shared out between the
    // cards, so that together they take no more than the machine has.
    WorkerPool::share_between(running.empty() ? 1 : running.size());
    stop_requested.exchange(false);
    set_stop_armed(true);
    {
        const StoppedRunWriter stopped_writer(
            [&slots, &bench, &options, started] { write_unanswered_cards(slots, bench, options, started); });
        LiveCardLines live;
        for (CardSlot* slot : running) live.add(slot->record.bus_id, slot->sink.live);
        std::vector<std::thread> threads;
        start_cards(running, threads, bench, options);
        live.show_until_done(threads);
        set_stop_armed(false);
    }
    WorkerPool::share_between(1);
}

// Each card's report in the cards' order, then a line per card and the overall verdict.
void show_outcome(const Slots& slots, const CardsOutcome& outcome)
{
    for (const auto& slot : slots) print_card_report(*slot);
    print_blank_line();
    for (const CardRecord& card : outcome.cards)
        print_line(format_text("  GPU #%d  [%s] ... %s%s", card.index, card.bus_id.c_str(), card.verdict.c_str(),
                               card.log_path.empty() ? "" : ("  " + card.log_path).c_str()),
                   card.status == status_pass ? Green : card.status == status_nothing_tested ? Yellow : Red);
    print_line("  Overall ................. " + outcome.verdict, outcome.status == status_pass ? Green : Red);
    tell_why_nothing_was_tested(slots);
}

}  // namespace

CardsOutcome test_cards(const Bench& bench, const std::vector<int>& indices, const UnattendedOptions& options)
{
    CardsOutcome outcome;
    outcome.started = utc_timestamp_iso();
    const Slots slots = review_cards(bench, indices, options);
    test_at_once(slots, bench, options, outcome.started);
    for (const auto& slot : slots) {
        if (!slot->runnable) slot->sink.close_log();
        outcome.cards.push_back(slot->record);
    }
    outcome.status = worst_status(outcome.cards);
    outcome.verdict = status_word(outcome.status);
    show_outcome(slots, outcome);
    return outcome;
}

namespace {

int refuse_all(NotTested reason, const std::string& message, const std::string& advice,
               const UnattendedOptions& options, const Bench& bench)
{
    print_error_line(message);
    if (!advice.empty()) print_line(advice, DarkYellow);
    record_not_tested(reason, message, options, &bench, -1);
    return status_nothing_tested;
}

}  // namespace

int run_several_cards(const Bench& bench, const UnattendedOptions& options)
{
    const CardChoice choice = choose_cards(bench, options.gpu, options.allow_display);
    if (!choice.unmatched.empty()) {
        return refuse_all(NotTested::GpuNotFound, "  No GPU matches --gpu " + choice.unmatched + " - nothing was tested.",
                          std::string("  '") + platform::program_file_name() + " --list' shows the GPUs with their bus ids.",
                          options, bench);
    }
    for (const int index : choice.left_out)
        print_line(format_text("  GPU #%d drives a display, or may - left out of --gpu all.", index), DarkYellow);
    if (choice.indices.empty()) {
        return refuse_all(NotTested::DisplayRefused, "  Every GPU drives a display, or may - nothing was tested.",
                          "  Add --allow-display to test them anyway.", options, bench);
    }
    return test_and_report_cards(bench, choice.indices, options);
}

int test_and_report_cards(const Bench& bench, const std::vector<int>& indices, const UnattendedOptions& options,
                          CardsOutcome* kept)
{
    const CardsOutcome outcome = test_cards(bench, indices, options);
    if (kept != nullptr) *kept = outcome;
    if (!options.json_path.empty()) write_runs_report(options, outcome);
    print_blank_line();
    if (const int status = session_end_exit_status()) return status;
    return outcome.status;
}
