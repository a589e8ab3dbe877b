// The page's health section: the card's figures before and after the run
// (changed ones marked), the figures over time and what the sampler saw.
#pragma once

#include <string>

#include "report/report.h"

// Empty when the card's health was not read, as in the text report.
// `result`: the passes' fill rates, and a throughput fall told under the chart.
std::string health_section(const ReportContext& context, const SweepResult& result);
