// What a run's findings mean and what to do first, decided once: the text
// report's added advice, the page's summary and next steps and the JSON
// report's `diagnosis` all read this one record, so that they never tell
// different stories. A new kind of finding is a row of the rule table in
// diagnosis.cpp.
#pragma once

#include <string>
#include <vector>

#include "engine/mismatch_analysis.h"
#include "engine/sweep/sweep_engine.h"
#include "report/report_context.h"
#include "report/run_facts.h"

// Which of the text report's fixed next steps a step says again: the text
// report prints those in its own words and adds only the others.
enum class StepRole {
    Confirm,   // test once more to confirm
    Contacts,  // reseat, contacts, auxiliary power
    Remedy,    // what the findings call for
};

struct DiagnosisStep {
    StepRole role;
    std::string text;
};

struct PageWarning {
    std::string kind;  // "not-vram", "card-record", "throttling", "cut-short", "stopped", "demo", "restart"
    std::string text;
};

struct Diagnosis {
    std::string kind;                  // "stuck-lines", "dead-memory", ..., as the JSON report names it
    std::string plain;                 // the verdict in plain words
    std::string meaning;               // what the findings mean; empty when nothing failed
    std::string what_failed;           // empty when nothing failed
    std::vector<DiagnosisStep> steps;  // ranked; the first is what to do first
    std::vector<PageWarning> warnings;
    std::string stopped_by;            // what stopped a run that stopped before completion; else empty
};

// Everything a diagnosis is made from. `on_windows`: the system the run was
// on, whose wording the advice takes.
struct Findings {
    const SweepResult& result;
    const ReportContext& context;
    const RunFacts& facts;
    const ResultAnalysis& analysis;
    bool on_windows;
};

Diagnosis diagnose(const Findings& findings);

// The steps' texts in their order.
std::vector<std::string> step_texts(const Diagnosis& diagnosis);

// "bit 20" or "bits 3, 9 and 20".
std::string bit_list_text(const std::vector<std::int32_t>& bits);
