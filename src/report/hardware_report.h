// The report's lines for faults the card signalled and for its warnings.
#pragma once

#include "console/output_sink.h"

#include "engine/sweep/sweep_engine.h"

// One "Hardware fault" field per fault, then one line per warning.
void print_hardware_findings(const SweepResult& result, OutputSink& out);
