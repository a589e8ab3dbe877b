// A card's record written without waiting for its test: the card stopped
// responding (a driver call ran past its bound, or the test did not answer
// a stop request within the grace period), or the card's test could not
// start or threw. The record has the form of a finished run's: RESULT
// line, JSON report and metrics.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "report/card_metrics.h"
#include "report/json_report.h"
#include "engine/mismatch_analysis.h"
#include "report/report.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_patterns.h"

class Bench;
struct TestSettings;

// Why a card was given up without its test's end.
struct Stall {
    bool stop_unanswered = false;  // false: a driver call ran past its bound
    std::string in_work;           // the work of the call in progress ("reading back"), empty: none
    std::string text;              // what happened, in one line
};

// "  The GPU stopped responding while reading back: " + the stall's text.
std::string stall_line(const Stall& stall);

struct UnfinishedRecord {
    Verdict verdict = Verdict::Error;
    std::string result_line;
    std::string json;
    CardMetrics metrics;
};

// What a sweep has shown so far, told by its callbacks (which may come from
// the sweep's thread while another reads it).
class SweepSoFar {
public:
    // `patterns`: the plan's, which its passes take in turn.
    SweepSoFar(ReportContext context, RunFacts facts, std::string profile_name, std::vector<TestPattern> patterns,
               double origin_seconds);

    void pass_began();
    void pass_verified(std::uint64_t mismatches);

    // The card stopped responding at `now_seconds`: the run as it stands,
    // with the stall as a lost GPU's fault, so FAIL.
    UnfinishedRecord record(double now_seconds, const Stall& stall) const;

private:
    mutable std::mutex lock_;
    SweepResult seen_;
    ReportContext context_;
    RunFacts facts_;
    std::string profile_name_;
    std::vector<TestPattern> patterns_;
    double origin_;
};

// Makes `sweep` card `index`'s running sweep for the registration's life,
// so that stalled_card_record() finds it.
class SweepSoFarRegistration {
public:
    SweepSoFarRegistration(int index, const SweepSoFar& sweep);
    ~SweepSoFarRegistration();
    SweepSoFarRegistration(const SweepSoFarRegistration&) = delete;
    SweepSoFarRegistration& operator=(const SweepSoFarRegistration&) = delete;

private:
    int index_;
};

// Card `index`'s record after `stall`: its running sweep as it stands now,
// or, when none runs, an ERROR record of the card with the stall's fault
// (so FAIL); `log_path` names its log.
UnfinishedRecord stalled_card_record(const Bench& bench, int index, const TestSettings& settings, const Stall& stall,
                                     const std::string& log_path);

// An ERROR record for card `index` whose test ended before any sweep
// result, with `reason` as the run's failure; `log_path` names its log.
UnfinishedRecord error_record(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
                              const std::string& log_path);
