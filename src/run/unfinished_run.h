// A card's record written without waiting for its test: the sweep did not
// answer a stop request within the grace period (a card stuck in a driver
// call), or the card's test could not start or threw. The record has the
// form of a finished run's: RESULT line, JSON report and metrics.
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

    // The run stopped at `now_seconds`, as it stands: the verdict is
    // verdict()'s for a stopped sweep with the wrong words counted so far.
    UnfinishedRecord record(double now_seconds) const;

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
// so that record_sweep_so_far() finds it.
class SweepSoFarRegistration {
public:
    SweepSoFarRegistration(int index, const SweepSoFar& sweep);
    ~SweepSoFarRegistration();
    SweepSoFarRegistration(const SweepSoFarRegistration&) = delete;
    SweepSoFarRegistration& operator=(const SweepSoFarRegistration&) = delete;

private:
    int index_;
};

// Card `index`'s running sweep as it stands now; false when none runs.
bool record_sweep_so_far(int index, UnfinishedRecord& record);

// An ERROR record for card `index` whose test ended before any sweep
// result, with `reason` as the run's failure; `log_path` names its log.
UnfinishedRecord error_record(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
                              const std::string& log_path);
