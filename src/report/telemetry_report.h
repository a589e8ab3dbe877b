// The report's lines on the health figures sampled through the sweep: the
// peak temperature and when, the throttling seen, and where errors began.
#pragma once

#include "console/output_sink.h"

#include "engine/telemetry_samples.h"

void print_telemetry_findings(const TelemetryRecord& record, OutputSink& out);
