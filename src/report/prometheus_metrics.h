// The metrics file for node_exporter's textfile collector: Prometheus text
// format, every card's lines labelled with its index, bus id, UUID and name,
// and with the labels dcgm-exporter gives the same card (UUID, pci_bus_id,
// Hostname).
// docs/fleet.md lists the metrics.
#pragma once

#include <string>
#include <vector>

#include "report/card_metrics.h"

// A label value as the text format wants it: valid UTF-8 (one odd card
// name would make node_exporter drop the whole file), with backslash,
// double quote and line feed escaped.
std::string prometheus_label_value(const std::string& text);

// A bus id as NVML and dcgm-exporter write it: an eight-digit domain, upper
// case hex ("00000000:41:00.0"); a text that is no bus id stays as it is.
std::string exporter_bus_id(const std::string& bus_id);

// Every metric's HELP and TYPE lines, then one sample per card that has the
// figure; a figure the run did not measure has no sample. `host` is this
// machine's name, the Hostname label.
std::string render_prometheus_metrics(const std::vector<CardMetrics>& cards, const std::string& host);
