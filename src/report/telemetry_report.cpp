#include "report/telemetry_report.h"

#include <string>

#include "console/console.h"
#include "console/format.h"
#include "engine/telemetry_sampler.h"

void print_telemetry_findings(const TelemetryRecord& record, OutputSink& out)
{
    if (const TelemetrySample* peak = peak_temperature(record.samples)) {
        std::string value = std::to_string(*peak->temperature_c) + " C at " + format_duration(peak->seconds);
        if (peak->pass > 0) value += " (pass " + std::to_string(peak->pass) + ")";
        out.field("Peak temperature", value);
    }
    const std::string throttling = clock_event_reason_names(clock_event_reasons_seen(record.samples));
    if (!throttling.empty())
        out.field("Throttling seen", throttling, Yellow);
    if (record.errors_began) {
        const ErrorsBegan& began = *record.errors_began;
        std::string value = "pass " + std::to_string(began.pass) + ", by " + format_duration(began.seconds);
        if (began.temperature_c) value += " at " + std::to_string(*began.temperature_c) + " C";
        out.field("Errors began", value, Red);
    }
}
