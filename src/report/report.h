// The reports room: every rendering of one test run's outcome. This file is
// the text report, printed through the sink it is handed (the console and
// run log, or a card's own lines and log); beside it the JSON layouts, the
// printable page with its charts, Prometheus and the list outputs.
#pragma once

#include <cstdint>
#include <string>

#include "console/output_sink.h"
#include "engine/sweep/sweep_engine.h"
#include "report/report_context.h"
#include "report/run_facts.h"

void render_report(const SweepResult& result, const ReportContext& context, OutputSink& out);

// The same with the run's facts, from which the advice is worked out as
// for the page and the JSON report.
void render_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts, OutputSink& out);
