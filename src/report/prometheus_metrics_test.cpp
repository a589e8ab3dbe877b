#include "report/prometheus_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bit 20 read as 0 in every word of the ones pass (stuck), bit 3 read
// wrong both ways (unstable).
SweepResult two_bad_bits()
{
    PassResult zeros;
    zeros.pattern_name = "all zeros (0x00000000)";
    zeros.sweep = 1;
    zeros.bytes_verified = 1 << 20;
    zeros.wrote_0 = 0xFFFFFFFF;
    record_mismatch(zeros, 64, 0x00000000, 0x00000008);
    PassResult ones;
    ones.pattern_name = "all ones (0xFFFFFFFF)";
    ones.value = 0xFFFFFFFF;
    ones.sweep = 1;
    ones.bytes_verified = 1 << 20;
    ones.wrote_1 = 0xFFFFFFFF;
    record_mismatch(ones, 128, 0xFFFFFFFF, 0xFFEFFFF7);
    record_mismatch(ones, 132, 0xFFFFFFFF, 0xFFEFFFFF);
    SweepResult result;
    result.completed = true;
    result.passes = {zeros, ones};
    result.passes_done = 2;
    result.bytes_verified = 2 << 20;
    result.elapsed_seconds = 12.3456;
    return result;
}

bool has_line(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(CardMetrics, CountsStuckAndUnstableBitsAndReadsTheHealthAfterTheRun)
{
    ReportContext context;
    context.device_name = "NVIDIA A100";
    context.pci_bus_id = "0000:41:00.0";
    context.buffer_bytes = 1 << 20;
    context.telemetry_before.found = true;
    context.telemetry_before.memory_health.retired_single_bit = {true, 1};
    context.telemetry_after.found = true;
    context.telemetry_after.memory_health.retired_single_bit = {true, 2};
    context.telemetry_after.memory_health.retired_double_bit = {true, 1};
    RunFacts facts;
    facts.device_index = 3;
    const CardMetrics card = tested_card_metrics(two_bad_bits(), context, facts, 1700000000.5);
    EXPECT_EQ(card.gpu, "3");
    EXPECT_EQ(card.verdict, "FAIL");
    EXPECT_EQ(card.errors, 3u);
    EXPECT_EQ(card.stuck_bits, 1u);
    EXPECT_EQ(card.unstable_bits, 1u);
    EXPECT_TRUE(card.has_retired_pages);
    EXPECT_EQ(card.retired_pages, 3u);
    EXPECT_FALSE(card.has_remapped_rows);  // never read: no sample, not 0
}

TEST(PrometheusMetrics, LabelValuesAreEscapedAndMissingFiguresHaveNoSample)
{
    CardMetrics tested;
    tested.gpu = "0";
    tested.bus_id = "0000:01:00.0";
    tested.uuid = "GPU-1234";
    tested.name = "Card \"A\" \\ B\nC";
    tested.verdict = "PASS";
    tested.tested = true;
    tested.tested_bytes = 1024;
    tested.duration_seconds = 1.0005;
    tested.end_time_seconds = 1700000000.25;
    CardMetrics skipped;
    skipped.verdict = "NOT_TESTED";
    skipped.end_time_seconds = 1700000001;
    const std::string text = render_prometheus_metrics({tested, skipped}, "bench-7");

    const std::string labels = R"(gpu="0",bus_id="0000:01:00.0",uuid="GPU-1234",name="Card \"A\" \\ B\nC",)"
                               R"(UUID="GPU-1234",pci_bus_id="00000000:01:00.0",Hostname="bench-7")";
    const std::string none = R"(gpu="",bus_id="",uuid="",name="",UUID="",pci_bus_id="",Hostname="bench-7")";
    EXPECT_TRUE(has_line(text, "tamsic_gpu_verdict{" + labels + R"(,verdict="PASS"} 1)"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_verdict{" + labels + R"(,verdict="FAIL"} 0)"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_verdict{" + none + R"(,verdict="NOT_TESTED"} 1)"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_tested_bytes{" + labels + "} 1024"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_duration_seconds{" + labels + "} 1.001"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_end_time_seconds{" + labels + "} 1700000000.250"));
    EXPECT_TRUE(has_line(text, "tamsic_gpu_end_time_seconds{" + none + "} 1700000001.000"));
    EXPECT_EQ(text.find("tamsic_gpu_errors{" + none), std::string::npos);
    EXPECT_EQ(text.find("tamsic_gpu_retired_pages{"), std::string::npos);
    EXPECT_TRUE(has_line(text, "# TYPE tamsic_gpu_retired_pages gauge"));
}

// dcgm-exporter's pci_bus_id is NVML's spelling of the driver's bus id.
TEST(PrometheusMetrics, BusIdsTakeTheExporterSpelling)
{
    const struct {
        const char* bus_id;
        const char* exporter;
    } cases[] = {
        {"0000:41:00.0", "00000000:41:00.0"},
        {"0000:af:1f.7", "00000000:AF:1F.7"},
        {"00000001:02:03.1", "00000001:02:03.1"},
        {"", ""},
        {"41:00.0", "41:00.0"},             // no domain: no bus id the driver gives
        {"0000:41:00.0x", "0000:41:00.0x"},  // trailing text
        {"0000:41:20.0", "0000:41:20.0"},    // a device past 0x1f
        {"0000:141:00.0", "0000:141:00.0"},  // a bus past 0xff
    };
    for (const auto& c : cases) EXPECT_EQ(exporter_bus_id(c.bus_id), c.exporter) << c.bus_id;
}

// Bytes that are not UTF-8 become U+FFFD, as in the JSON report.
TEST(PrometheusMetrics, LabelValuesAreValidUtf8)
{
    const struct {
        const char* name;
        const char* label;
    } cases[] = {
        {"Card \xff\xfe", "Card \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {"K\xC3\xA4rtchen \xE2\x80\x93 \"B\"", "K\xC3\xA4rtchen \xE2\x80\x93 \\\"B\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(prometheus_label_value(c.name), c.label) << c.name;
}

}  // namespace
