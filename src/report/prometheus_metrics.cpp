#include "report/prometheus_metrics.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "report/json_report.h"

namespace {

const char* const verdicts[] = {"PASS", "FAIL", "ERROR", "ABORTED", "NOT_TESTED"};

// A sample's value, or none when the card lacks the figure.
struct Sample {
    bool present;
    std::string value;
};

std::string integer(std::uint64_t value)
{
    return std::to_string(value);
}

// Seconds with three decimals, written without the locale's decimal mark.
std::string seconds(double value)
{
    if (!(value > 0)) return "0";
    const auto millis = static_cast<std::uint64_t>(std::llround(value * 1000.0));
    std::string fraction = std::to_string(millis % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(millis / 1000) + "." + fraction;
}

struct Metric {
    const char* name;
    const char* help;
    Sample (*sample)(const CardMetrics& card);
};

const Metric metrics[] = {
    {"tamsic_gpu_errors", "Words read back wrong in the last run.",
     [](const CardMetrics& c) { return Sample{c.tested, integer(c.errors)}; }},
    {"tamsic_gpu_tested_bytes", "Bytes of VRAM the last run allocated and tested.",
     [](const CardMetrics& c) { return Sample{c.tested, integer(c.tested_bytes)}; }},
    {"tamsic_gpu_verified_bytes", "Bytes of VRAM the last run read back and compared, over all passes.",
     [](const CardMetrics& c) { return Sample{c.tested, integer(c.verified_bytes)}; }},
    {"tamsic_gpu_stuck_data_lines", "Data lines (bits of the 32-bit word) the last run found stuck at 0 or 1.",
     [](const CardMetrics& c) { return Sample{c.tested, integer(c.stuck_bits)}; }},
    {"tamsic_gpu_unstable_data_lines", "Data lines (bits of the 32-bit word) the last run found wrong but not stuck.",
     [](const CardMetrics& c) { return Sample{c.tested, integer(c.unstable_bits)}; }},
    {"tamsic_gpu_retired_pages", "Pages the driver has retired (single-bit and double-bit), as the card reports.",
     [](const CardMetrics& c) { return Sample{c.has_retired_pages, integer(c.retired_pages)}; }},
    {"tamsic_gpu_remapped_rows", "DRAM rows remapped to spare rows (correctable and uncorrectable), as the card reports.",
     [](const CardMetrics& c) { return Sample{c.has_remapped_rows, integer(c.remapped_rows)}; }},
    {"tamsic_gpu_duration_seconds", "How long the last run's sweep took.",
     [](const CardMetrics& c) { return Sample{c.tested, seconds(c.duration_seconds)}; }},
    {"tamsic_gpu_end_time_seconds", "When the last run ended, in Unix seconds.",
     [](const CardMetrics& c) { return Sample{true, seconds(c.end_time_seconds)}; }},
};

std::string label(const char* name, const std::string& value)
{
    return std::string(name) + "=\"" + prometheus_label_value(value) + "\"";
}

// Who the card is: this program's own labels, then the ones dcgm-exporter
// gives the same card, so that a rule joins the two series without
// relabelling.
std::string labels(const CardMetrics& card, const std::string& host)
{
    return label("gpu", card.gpu) + "," + label("bus_id", card.bus_id) + "," + label("uuid", card.uuid) + "," +
           label("name", card.name) + "," + label("UUID", card.uuid) + "," +
           label("pci_bus_id", exporter_bus_id(card.bus_id)) + "," + label("Hostname", host);
}

std::string header(const char* name, const char* help)
{
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

}  // namespace

std::string prometheus_label_value(const std::string& text)
{
    std::string escaped;
    for (char c : valid_utf8(text)) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string exporter_bus_id(const std::string& bus_id)
{
    // Hex digits, colons and a dot alone: sscanf would take "0x" or a sign.
    if (bus_id.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return bus_id;
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    int length = 0;
    if (std::sscanf(bus_id.c_str(), "%x:%x:%x.%x%n", &domain, &bus, &device, &function, &length) != 4 ||
        static_cast<std::size_t>(length) != bus_id.size() || bus > 0xFF || device > 0x1F || function > 7)
        return bus_id;
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%02X:%02X.%X", domain, bus, device, function);
    return text;
}

std::string render_prometheus_metrics(const std::vector<CardMetrics>& cards, const std::string& host)
{
    std::string text = header("tamsic_gpu_verdict",
                              "The last run's verdict for the card: 1 on its verdict's line, 0 on the others.");
    for (const CardMetrics& card : cards) {
        for (const char* verdict : verdicts) {
            text += "tamsic_gpu_verdict{" + labels(card, host) + ",verdict=\"" + verdict + "\"} " +
                    (card.verdict == verdict ? "1" : "0") + "\n";
        }
    }
    // The API as a line of its own: the other lines keep their labels.
    text += header("tamsic_gpu_info", "What tested the card in the last run: 1 on the line of its API.");
    for (const CardMetrics& card : cards) {
        if (!card.api.empty()) text += "tamsic_gpu_info{" + labels(card, host) + ",api=\"" + card.api + "\"} 1\n";
    }
    for (const Metric& metric : metrics) {
        text += header(metric.name, metric.help);
        for (const CardMetrics& card : cards) {
            const Sample sample = metric.sample(card);
            if (!sample.present) continue;
            text += std::string(metric.name) + "{" + labels(card, host) + "} " + sample.value + "\n";
        }
    }
    return text;
}
