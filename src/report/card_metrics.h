// One card's outcome as a monitoring system keeps it: who the card is, the
// verdict and the figures an alert rule reads. A run makes one record per
// card it was asked to test; the metrics file is rendered from the list.
#pragma once

#include <cstdint>
#include <string>

#include "report/json_report.h"
#include "report/not_tested_report.h"
#include "report/report.h"

struct CardMetrics {
    // Who the card is; empty when the run never chose one.
    std::string gpu;  // the index, as --gpu takes it
    std::string bus_id;
    std::string uuid;
    std::string name;
    std::string verdict;  // "PASS", "FAIL", "ERROR", "ABORTED" or "NOT_TESTED"
    std::string api;      // "cuda" or "vulkan" for a tested card; empty otherwise
    // The sweep's figures; false for a card that was not tested.
    bool tested = false;
    std::uint64_t errors = 0;
    std::uint64_t tested_bytes = 0;
    std::uint64_t verified_bytes = 0;
    std::uint64_t stuck_bits = 0;
    std::uint64_t unstable_bits = 0;
    double duration_seconds = 0;
    // What the card's own records say; each only when the driver told it.
    bool has_retired_pages = false;
    std::uint64_t retired_pages = 0;
    bool has_remapped_rows = false;
    std::uint64_t remapped_rows = 0;
    double end_time_seconds = 0;  // Unix time
};

CardMetrics tested_card_metrics(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                                double end_time_seconds);
CardMetrics not_tested_card_metrics(const NotTestedFacts& facts, double end_time_seconds);
