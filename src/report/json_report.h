// The report of one test run as JSON: the same analysis the text report
// prints, for scripts and for filing. docs/json-report.md describes it.
#pragma once

#include <cstdint>
#include <string>

#include "report/report.h"
#include "report/run_facts.h"

std::string render_json_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts);

// `text` as the JSON report writes it: every byte that does not belong to
// valid UTF-8 becomes U+FFFD, so that a driver's odd name stops no reader.
std::string valid_utf8(const std::string& text);
