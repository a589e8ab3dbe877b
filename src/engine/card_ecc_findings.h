// What the card's own ECC records say about a run: the figures read before
// and after it, compared. Uncorrectable errors, a double-bit page
// retirement, an uncorrectable row remapping or a failed remapping that
// appear during the run are hardware faults, even when every word read back
// right; corrected errors, single-bit retirements and rows remapped for
// correctable errors are warnings. A page retirement or row remapping that
// turns pending is a fault when the run shows uncorrectable errors, else a
// warning. A figure not read both times proves nothing, except that the
// driver-session counts sampled during the run stand in for an after-read
// that failed (a card that no longer answers).
#pragma once

#include <vector>

#include "engine/sweep/sweep_engine.h"
#include "engine/telemetry_samples.h"
#include "engine/telemetry_snapshot.h"

void judge_card_ecc(const TelemetrySnapshot& before, const TelemetrySnapshot& after,
                    const std::vector<TelemetrySample>& samples, SweepResult& result);
