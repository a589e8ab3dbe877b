// Several cards tested at once: each on a thread of its own with its own
// context, buffers and log, their sweeps independent of each other, and one
// stop request (Ctrl+C, SIGTERM, SIGHUP) stopping all of them.
#pragma once

#include <string>
#include <vector>

#include "run/card_choice.h"
#include "run/run_options.h"

// One card's outcome, as its own --run would have reported it.
struct CardRecord {
    int index = -1;
    std::string name;
    std::string bus_id;
    std::string verdict;       // "PASS", "FAIL", "ERROR", "ABORTED" or "NOT_TESTED"
    int status = status_nothing_tested;  // the exit status a one-card --run would have
    std::string result_line;   // the RESULT line of the card's log
    std::string report_json;   // the card's JSON report (schema 1, or the NOT_TESTED form)
    std::string log_path;      // empty: the card has no log
    std::string page_path;     // empty: no page was written
};

struct CardsOutcome {
    std::string started;            // ISO 8601 UTC
    std::vector<CardRecord> cards;  // in index order
    int status = status_nothing_tested;  // the worst card's, see worst_status
    std::string verdict;                 // the word of that status
};

// 1 when any card FAILed, else 3 for an ERROR, else 4 for an ABORTED run,
// else 2 when a card was not tested (or there is none), else 0.
int worst_status(const std::vector<CardRecord>& cards);
// "FAIL", "ERROR", "ABORTED", "NOT_TESTED" or "PASS" for those statuses.
const char* status_word(int status);

// Tests the cards `indices` (of bench.devices) at once with the settings
// of `options`, each card's log named after the main log with the card's
// bus id; shows a live line per card, then each card's report in index
// order, and returns each card's record.
CardsOutcome test_cards(const Bench& bench, const std::vector<int>& indices, const UnattendedOptions& options);

// test_cards, then the JSON report of all of them (a `runs` document) when
// options ask for one; the worst card's exit status, or 128 + the signal
// when the end of the session stopped the sweeps.
// `kept`, when given, receives the cards' records.
int test_and_report_cards(const Bench& bench, const std::vector<int>& indices, const UnattendedOptions& options,
                          CardsOutcome* kept = nullptr);

// --run with --gpu all or a list, after the environment check: chooses the
// cards, tests them, writes the JSON report of all of them (a `runs`
// document) and returns the worst card's exit status; 128 + the signal
// when the end of the session stopped the sweeps.
int run_several_cards(const Bench& bench, const UnattendedOptions& options);
