// The JSON report of several cards tested at once: each card's own report
// (as render_json_report or render_not_tested_report made it) in a `runs`
// array, with the verdict over all of them. docs/json-report.md describes it.
#pragma once

#include <string>
#include <vector>

struct RunsFacts {
    std::string started;  // ISO 8601 UTC
    bool demo = false;
    std::string log_path;  // the run's own log; empty: none
    std::string verdict;   // the worst card's: "FAIL", "ERROR", "ABORTED", "NOT_TESTED" or "PASS"
};

constexpr int runs_report_schema = 2;

// `card_reports`: one JSON document per card, in index order.
std::string render_runs_report(const RunsFacts& facts, const std::vector<std::string>& card_reports);
