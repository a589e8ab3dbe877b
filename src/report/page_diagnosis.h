// What the page says first, worked out once from the run: the verdict in
// plain words, what failed, one diagnosis with its ranked next steps, and
// the warnings a reader must not miss. One diagnosis per page, so that the
// steps never contradict each other.
#pragma once

#include <string>
#include <vector>

#include "engine/mismatch_analysis.h"
#include "report/json_report.h"

struct PageWarning {
    std::string kind;  // "not-vram", "card-record", "throttling", "cut-short", "stopped", "demo", "restart"
    std::string text;
};

struct PageDiagnosis {
    std::string plain;                // the verdict in plain words
    std::string what_failed;          // empty when nothing failed
    std::vector<std::string> steps;   // ranked; the first is the recommended action
    std::vector<PageWarning> warnings;
};

// `on_windows`: the system the run was on, whose wording the advice takes.
PageDiagnosis diagnose(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                       const ResultAnalysis& analysis, bool on_windows);

// "bit 20" or "bits 3, 9 and 20".
std::string bit_list_text(const std::vector<std::int32_t>& bits);
