// The printable report of one test run: one self-contained HTML page with
// inline CSS and SVG, no scripts and nothing fetched, in the text report's
// own words.
#pragma once

#include <string>

#include "report/json_report.h"

// The health figures over time come from the context's telemetry record.
std::string render_html_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts);

// The page beside a log: "x/tamsic_2026.log" gives "x/tamsic_2026.html".
std::string html_path_beside(const std::string& log_path);
