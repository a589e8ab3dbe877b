#include "report/html_health.h"

#include "console/format.h"
#include "engine/memory_health.h"
#include "engine/telemetry_sampler.h"
#include "report/html_charts.h"
#include "report/html_fields.h"
#include "report/page_words.h"

namespace {

std::string before_after(std::uint64_t before, bool after_read, std::uint64_t after, const std::string& unit)
{
    std::string value = std::to_string(before) + unit;
    if (after_read) value += " \u2192 " + std::to_string(after) + unit;
    return value;
}

// A figure that changed is marked in words as well as in colour.
std::string changed_row(const std::string& label, const std::string& value, bool changed)
{
    return field_row(label, changed ? "\u25b2 " + value + "  (changed during the run)" : value, changed ? "warn" : "");
}

std::string ecc_value(const TelemetrySnapshot& before, const TelemetrySnapshot& after)
{
    auto count = [](bool read, std::uint64_t v, const std::string& kind) {
        return read ? std::to_string(v) + " " + kind : kind + " not available";
    };
    std::string value = count(before.has_ecc_corrected, before.ecc_corrected, "corrected") + " / " +
                        count(before.has_ecc_uncorrected, before.ecc_uncorrected, "uncorrected") + " (driver session)";
    if (after.found && (after.has_ecc_corrected || after.has_ecc_uncorrected)) {
        auto plain = [](bool read, std::uint64_t v) { return read ? std::to_string(v) : std::string("not available"); };
        value += " \u2192 " + plain(after.has_ecc_corrected, after.ecc_corrected) + " / " +
                 plain(after.has_ecc_uncorrected, after.ecc_uncorrected);
    }
    return value;
}

bool ecc_changed(const TelemetrySnapshot& before, const TelemetrySnapshot& after)
{
    return after.found && ((before.has_ecc_corrected && after.has_ecc_corrected && before.ecc_corrected != after.ecc_corrected) ||
                           (before.has_ecc_uncorrected && after.has_ecc_uncorrected &&
                            before.ecc_uncorrected != after.ecc_uncorrected));
}

std::string snapshot_rows(const TelemetrySnapshot& before, const TelemetrySnapshot& after)
{
    std::string rows;
    const bool later = after.found;
    if (before.has_temperature) {
        std::string value = std::to_string(before.temperature_c) + " \u00b0C";
        if (later && after.has_temperature) {
            const long long difference = static_cast<long long>(after.temperature_c) - before.temperature_c;
            value += " \u2192 " + std::to_string(after.temperature_c) + " \u00b0C (" + (difference >= 0 ? "+" : "") +
                     std::to_string(difference) + " \u00b0C)";
        }
        rows += field_row("GPU temperature", value);
    }
    if (before.has_fan)
        rows += field_row("Fan speed", before_after(before.fan_percent, later && after.has_fan, after.fan_percent, "%"));
    if (before.has_pcie_link)
        rows += field_row("PCIe link", "Gen" + std::to_string(before.pcie_generation) + " x" +
                                           std::to_string(before.pcie_width));
    if (before.has_memory_clock)
        rows += field_row("Memory clock", before_after(before.memory_clock_mhz, later && after.has_memory_clock,
                                                       after.memory_clock_mhz, " MHz"));
    if (before.has_ecc_corrected || before.has_ecc_uncorrected)
        rows += changed_row("ECC counters", ecc_value(before, after), ecc_changed(before, after));
    for (const HealthLine& line : health_lines(before.memory_health, later ? &after.memory_health : nullptr))
        rows += changed_row(line.label, page_words(line.value), line.changed);
    return rows;
}

std::string sampled_rows(const TelemetryRecord& telemetry)
{
    std::string rows;
    if (const TelemetrySample* peak = peak_temperature(telemetry.samples)) {
        std::string value = std::to_string(*peak->temperature_c) + " \u00b0C at " + format_duration(peak->seconds);
        if (peak->pass > 0) value += " (pass " + std::to_string(peak->pass) + ")";
        rows += field_row("Peak temperature", value);
    }
    const std::string throttling = clock_event_reason_names(clock_event_reasons_seen(telemetry.samples));
    if (!throttling.empty()) rows += field_row("Throttling seen", throttling, "warn");
    if (telemetry.errors_began) {
        const ErrorsBegan& began = *telemetry.errors_began;
        std::string value = "pass " + std::to_string(began.pass) + ", by " + format_duration(began.seconds);
        if (began.temperature_c) value += " at " + std::to_string(*began.temperature_c) + " \u00b0C";
        rows += field_row("Errors began", value, "bad");
    }
    return rows;
}

}  // namespace

std::string health_section(const ReportContext& context, const SweepResult& result)
{
    if (!context.has_telemetry || !context.telemetry_before.found) return std::string();
    std::string body;
    const std::string rows = snapshot_rows(context.telemetry_before, context.telemetry_after);
    if (!rows.empty()) body += "<h3>Before \u2192 after the run</h3><table class=\"fields\">" + rows + "</table>";
    const std::string chart = telemetry_chart(context.telemetry_record, result.fill_rates);
    // The throughput fall is told beside the strips that show it.
    std::string caption;
    for (std::string warning : result.warnings) {
        if (warning.rfind("throughput fell", 0) != 0) continue;
        warning[0] = 'T';
        caption += "<figcaption class=\"warn\">" + page_words(warning) + "</figcaption>";
    }
    if (!chart.empty()) body += "<h3>Through the run</h3><figure>" + chart + caption + "</figure>";
    const std::string sampled = sampled_rows(context.telemetry_record);
    if (!sampled.empty()) body += "<table class=\"fields\">" + sampled + "</table>";
    if (body.empty()) return std::string();
    return section("health", "Memory health and hardware telemetry", body);
}
