// Testing one card: from the allocation to the verdict, with explicit
// inputs and one value out. It prints only to the sink it is handed and
// changes nothing of its caller's; the caller shows and writes the outcome.
#pragma once

#include <string>

#include "console/output_sink.h"
#include "engine/mismatch_analysis.h"
#include "report/card_metrics.h"
#include "run/bench.h"
#include "run/not_tested.h"

struct LiveFigures;

// What one card's test came to.
struct CardOutcome {
    bool tested = false;  // a sweep ran (or its record was made for it)
    Verdict verdict = Verdict::Error;
    NotTested not_tested = NotTested::NoGpu;  // why no sweep ran
    std::string result_line;  // the RESULT line the sink's log got
    std::string json;         // the JSON report
    CardMetrics metrics;      // the card's record for the metrics file
    std::string page_path;    // empty: no page was written
    std::string log_path;     // empty: the sink has no log
};

// How the caller runs the card.
struct RunContext {
    // Clears and arms the stop flag around the sweep: the card is tested
    // alone. A caller that tests several cards arms it for all of them.
    bool arms_stop = true;
    // Where the page goes; empty: beside the sink's log.
    std::string page_path;
    bool write_page = true;  // false: no page at all
    // Where the pass, percent and errors are shown live; null: nowhere.
    LiveFigures* live = nullptr;
};

// Allocates the share of free VRAM that `settings` asks for (stepping down
// on refusals), sweeps it with telemetry, releases it, prints the report to
// `out`, writes the page and logs the RESULT line. Without a sweep the
// outcome says why (`tested` false).
CardOutcome test_card(const Bench& bench, int index, const TestSettings& settings, const RunContext& context,
                      OutputSink& out);

// test_card as a card's one exception boundary: what it throws makes the
// card ERROR with the reason, printed to `out` and in every record.
CardOutcome test_card_or_error(const Bench& bench, int index, const TestSettings& settings,
                               const RunContext& context, OutputSink& out);

// The ERROR outcome of a card whose test could not run (its thread did not
// start, or it threw), with `reason` printed to `out` and in its records.
CardOutcome card_error(const Bench& bench, int index, const TestSettings& settings, const std::string& reason,
                       OutputSink& out);
