#include "wizard/multi_card_run.h"

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "console/console.h"
#include "console/stop_watchdog.h"
#include "engine/runs_report.h"
#include "engine/worker_pool.h"
#include "platform/paths.h"
#include "platform/thread_start.h"
#include "wizard/card_choice.h"
#include "wizard/live_card_lines.h"
#include "wizard/metrics_file.h"
#include "wizard/not_tested.h"
#include "wizard/unfinished_run.h"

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
    CardChannel channel;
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
    if (!slot.channel.open_log(stem + "_" + file_word(slot.record.bus_id) + ".log", error)) {
        slot.channel.keep("No log file for this card: " + error, Yellow, false);
        return;
    }
    slot.record.log_path = slot.channel.log_path();
    slot.channel.log(log_header_line(demo), true);
}

void mark_not_tested(CardSlot& slot, NotTested reason, const std::string& message, WizardSession& session,
                     const UnattendedOptions& options)
{
    print_line(message, Red);
    slot.refused_message = message;
    slot.record.verdict = "NOT_TESTED";
    slot.record.status = status_nothing_tested;
    slot.record.report_json =
        note_not_tested(reason, message, options, session, slot.record.index, slot.record.result_line);
}

// On the calling thread, one card after the other: the card's status
// review, printed to its own channel.
void review_card(CardSlot& slot, WizardSession& session, const UnattendedOptions& options)
{
    use_card_channel(&slot.channel);
    std::string refused;
    std::uint64_t free_vram = 0;
    if (!display_allows_test(session, slot.record.index, options.allow_display, refused)) {
        mark_not_tested(slot, NotTested::DisplayRefused, refused, session, options);
        print_line("  Add --allow-display to test it anyway.", DarkYellow);
    } else if (!session.show_gpu_status(slot.record.index, free_vram)) {
        mark_not_tested(slot, session.refusal, stopped_message(session.refusal), session, options);
    } else {
        session.print_ready_summary(slot.record.index, options.settings, free_vram);
        slot.runnable = true;
    }
    use_card_channel(nullptr);
}

// A record written for the card without a sweep result of its own: its
// RESULT line goes to its log, its metrics to the run's list.
void take_unfinished_record(CardSlot& slot, const UnfinishedRecord& unfinished)
{
    slot.record.verdict = verdict_word(unfinished.verdict);
    slot.record.status = verdict_status(unfinished.verdict);
    slot.record.result_line = unfinished.result_line;
    slot.record.report_json = unfinished.json;
    slot.channel.log(unfinished.result_line, true);
    remember_card_metrics(unfinished.metrics);
}

// On the calling thread, with the card's channel: the card is ERROR.
void fail_card(CardSlot& slot, WizardSession& session, const UnattendedOptions& options, const std::string& reason)
{
    print_line("  The test of this card could not run: " + reason, Red);
    take_unfinished_record(slot, error_record(session, slot.record.index, options.settings, reason));
}

void test_on_card_thread(CardSlot& slot, WizardSession& session, const UnattendedOptions& options)
{
    CardRunRecord run;
    const std::optional<Verdict> verdict = session.run_test(slot.record.index, options.settings, &run);
    if (verdict) {
        slot.record.verdict = verdict_word(*verdict);
        slot.record.status = verdict_status(*verdict);
        slot.record.result_line = run.result_line;
        slot.record.report_json = run.json;
    } else {
        mark_not_tested(slot, run.refusal, stopped_message(run.refusal), session, options);
    }
}

// The card's record is complete: the thread that wrote it lets go.
void finish_card(CardSlot& slot)
{
    slot.channel.close_log();
    use_card_channel(nullptr);
    slot.channel.finished.store(true);
}

// The card's own thread: its context is made current here, and stays so.
// What the test throws is this card's ERROR, not the end of the others.
void run_card(CardSlot& slot, WizardSession& session, const UnattendedOptions& options)
{
    use_card_channel(&slot.channel);
    try {
        test_on_card_thread(slot, session, options);
    } catch (const std::exception& thrown) {
        fail_card(slot, session, options, std::string("the test stopped on an exception: ") + thrown.what());
    } catch (...) {
        fail_card(slot, session, options, "the test stopped on an unknown exception");
    }
    finish_card(slot);
}

// Each running card on a thread of its own; a card whose thread the
// system refuses is ERROR, and the others run.
void start_cards(const std::vector<CardSlot*>& running, std::vector<std::thread>& threads, WizardSession& session,
                 const UnattendedOptions& options)
{
    for (CardSlot* slot : running) {
        std::thread thread;
        std::string error;
        if (platform::start_thread(thread, [slot, &session, &options] { run_card(*slot, session, options); }, error)) {
            threads.push_back(std::move(thread));
            continue;
        }
        use_card_channel(&slot->channel);
        fail_card(*slot, session, options, error);
        finish_card(*slot);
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
    for (const KeptLine& line : slot.channel.lines()) {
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
    std::string error;
    if (!write_report_data(options.json_path, render_runs_report(facts, reports), error))
        print_error_line("  Could not write the JSON report: " + error);
    else if (options.json_path != "-")
        print_field("JSON report", options.json_path);
}

// The stop watchdog's record of every card, when a sweep did not answer
// a stop request in time: a finished card's own, a running one's as its
// sweep stands.
void write_unanswered_cards(const std::vector<std::unique_ptr<CardSlot>>& slots, WizardSession& session,
                            const UnattendedOptions& options, const std::string& started)
{
    CardsOutcome outcome;
    outcome.started = started;
    for (const auto& slot : slots) {
        if (!slot->channel.finished.load()) {
            UnfinishedRecord unfinished;
            if (!record_sweep_so_far(slot->record.index, unfinished))
                unfinished = error_record(session, slot->record.index, options.settings,
                                          "the test did not answer the stop request");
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

CardsOutcome test_cards(WizardSession& session, const std::vector<int>& indices, const UnattendedOptions& options)
{
    CardsOutcome outcome;
    outcome.started = utc_timestamp_iso();
    std::vector<std::unique_ptr<CardSlot>> slots;
    for (const int index : indices) {
        auto slot = std::make_unique<CardSlot>();
        const CudaDevice& device = session.devices[static_cast<std::size_t>(index)];
        slot->record.index = index;
        slot->record.name = device.name;
        slot->record.bus_id = device.pci_bus_id;
        open_card_log(*slot, options.demo);
        review_card(*slot, session, options);
        slots.push_back(std::move(slot));
    }

    std::vector<CardSlot*> running;
    for (auto& slot : slots) {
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
        const StoppedRunWriter stopped_writer([&slots, &session, &options, &outcome] {
            write_unanswered_cards(slots, session, options, outcome.started);
        });
        LiveCardLines live;
        for (CardSlot* slot : running) live.add(slot->record.bus_id, slot->channel);
        std::vector<std::thread> threads;
        start_cards(running, threads, session, options);
        live.show_until_done(threads);
        set_stop_armed(false);
    }
    WorkerPool::share_between(1);

    for (auto& slot : slots) {
        if (!slot->runnable) slot->channel.close_log();
        print_card_report(*slot);
        outcome.cards.push_back(slot->record);
    }
    outcome.status = worst_status(outcome.cards);
    outcome.verdict = status_word(outcome.status);
    print_blank_line();
    for (const CardRecord& card : outcome.cards)
        print_line(format_text("  GPU #%d  [%s] ... %s%s", card.index, card.bus_id.c_str(), card.verdict.c_str(),
                               card.log_path.empty() ? "" : ("  " + card.log_path).c_str()),
                   card.status == status_pass ? Green : card.status == status_nothing_tested ? Yellow : Red);
    print_line("  Overall ................. " + outcome.verdict, outcome.status == status_pass ? Green : Red);
    tell_why_nothing_was_tested(slots);
    return outcome;
}

namespace {

int refuse_all(NotTested reason, const std::string& message, const std::string& advice,
               const UnattendedOptions& options, const WizardSession& session)
{
    print_error_line(message);
    if (!advice.empty()) print_line(advice, DarkYellow);
    record_not_tested(reason, message, options, &session, -1);
    return status_nothing_tested;
}

}  // namespace

int run_several_cards(WizardSession& session, const UnattendedOptions& options)
{
    const CardChoice choice = choose_cards(session, options.gpu, options.allow_display);
    if (!choice.unmatched.empty()) {
        return refuse_all(NotTested::GpuNotFound, "  No GPU matches --gpu " + choice.unmatched + " - nothing was tested.",
                          std::string("  '") + platform::program_file_name() + " --list' shows the GPUs with their bus ids.",
                          options, session);
    }
    for (const int index : choice.left_out)
        print_line(format_text("  GPU #%d drives a display, or may - left out of --gpu all.", index), DarkYellow);
    if (choice.indices.empty()) {
        return refuse_all(NotTested::DisplayRefused, "  Every GPU drives a display, or may - nothing was tested.",
                          "  Add --allow-display to test them anyway.", options, session);
    }
    return test_and_report_cards(session, choice.indices, options);
}

int test_and_report_cards(WizardSession& session, const std::vector<int>& indices, const UnattendedOptions& options)
{
    const CardsOutcome outcome = test_cards(session, indices, options);
    if (!options.json_path.empty()) write_runs_report(options, outcome);
    print_blank_line();
    if (const int status = session_end_exit_status()) return status;
    return outcome.status;
}
