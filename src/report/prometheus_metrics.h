// The metrics file for node_exporter's textfile collector: Prometheus text
// format, every card's lines labelled with its index, bus id, UUID and name.
// docs/fleet.md lists the metrics.
#pragma once

#include <string>
#include <vector>

#include "report/card_metrics.h"

// A label value as the text format wants it: valid UTF-8 (one odd card
// name would make node_exporter drop the whole file), with backslash,
// double quote and line feed escaped.
std::string prometheus_label_value(const std::string& text);

// Every metric's HELP and TYPE lines, then one sample per card that has the
// figure; a figure the run did not measure has no sample.
std::string render_prometheus_metrics(const std::vector<CardMetrics>& cards);
