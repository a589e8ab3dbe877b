// Telemetry of any vendor's card from Windows itself: the performance data
// that the WDDM kernel keeps for each adapter (WDDM 2.4 and later), which
// Task Manager shows. The adapter is opened by its LUID through gdi32.dll,
// loaded at run time; older Windows and Wine answer nothing, and the
// reading then says so.
#pragma once

#include <cstdint>
#include <string>

#include "engine/telemetry_snapshot.h"
#include "gpu/system/wddm_api.h"

// The snapshot figures of one sample: temperature in whole degrees (from
// deci-Celsius, rounded), the memory clock and its maximum in MHz (from Hz),
// the power as the adapter's share in tenths of a percent, and the fan as a
// share of its top speed when `caps` gives one. A zero figure is one the
// driver does not report. `missing` names the figures left unread.
void decode_adapter_perf_data(const WddmAdapterPerfData& data, const WddmAdapterPerfDataCaps* caps,
                              TelemetrySnapshot& snapshot, std::string& missing);

class WddmTelemetry {
public:
    WddmTelemetry() = default;
    // Uses `calls` instead of gdi32.dll's (tests).
    explicit WddmTelemetry(const WddmCalls& calls) : calls_(calls) {}
    ~WddmTelemetry();
    WddmTelemetry(const WddmTelemetry&) = delete;
    WddmTelemetry& operator=(const WddmTelemetry&) = delete;

    // Loads gdi32.dll from the system folder and looks up the three calls.
    // False with a one-line reason; nothing to load with calls handed in.
    bool load(std::string& error);
    bool ready() const;

    // Opens the adapter with this LUID (low part in the low 32 bits), reads
    // its performance data and closes it again. False, with the snapshot not
    // found and `error` saying what the system did not give.
    bool read_snapshot(std::uint64_t luid, TelemetrySnapshot& snapshot, std::string& missing,
                       std::string& error) const;

private:
    void* module_ = nullptr;
    WddmCalls calls_;
    std::string load_error_;  // why load failed, told by each reading
};
