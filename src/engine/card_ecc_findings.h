// What the card's own ECC records say about a run: the figures read before
// and after it, compared. Uncorrectable errors, a double-bit page
// retirement, a pending retirement, an uncorrectable row remapping or a
// failed remapping that appear during the run are hardware faults, even
// when every word read back right; corrected errors and single-bit
// retirements are warnings. A figure not read both times proves nothing.
#pragma once

#include "engine/sweep_engine.h"
#include "engine/telemetry_snapshot.h"

void judge_card_ecc(const TelemetrySnapshot& before, const TelemetrySnapshot& after, SweepResult& result);
