// The metrics file of --run --prom: every card the run reported on, kept
// as it is reported, and written once when the run ends, so that a reader
// never sees a file with half the cards.
#pragma once

#include <string>

#include "report/card_metrics.h"

// Unix seconds now, for a card's end time.
double unix_time_seconds();

// Adds a card's record to the run's list (tested or not).
void remember_card_metrics(const CardMetrics& card);

// Writes the list to `path` through a temporary file renamed over it; a
// failure is printed and the run goes on.
void write_metrics_file(const std::string& path);
