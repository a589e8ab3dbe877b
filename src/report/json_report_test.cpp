#include "report/json_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One failing pass: bit 20 always read as 0, bit 3 read both ways.
SweepResult failing_run()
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
    result.stopped_on_failure = true;
    result.completed = true;
    result.passes = {zeros, ones};
    result.passes_done = 2;
    result.bytes_verified = 2 << 20;
    result.elapsed_seconds = 1.5;
    result.verified_on = "GPU, then host";
    return result;
}

std::string render(const SweepResult& result, const TelemetrySnapshot& before, const RunFacts& facts = RunFacts())
{
    ReportContext context;
    context.device_name = "NVIDIA Fake";
    context.telemetry_before = before;
    return render_json_report(result, context, facts);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(JsonReport, BitsCarryTheirClassAndCountsAsTheTextReportDoes)
{
    const std::string json = render(failing_run(), TelemetrySnapshot());
    EXPECT_TRUE(has(json, "\"verdict\": \"FAIL\",\n  \"errors\": 3,")) << json;
    EXPECT_TRUE(has(json, "\"bit\": 3,\n      \"read_as_1\": 1,\n      \"read_as_0\": 1,\n      \"class\": \"unstable\""))
        << json;
    EXPECT_TRUE(has(json, "\"bit\": 20,\n      \"read_as_1\": 0,\n      \"read_as_0\": 2,\n      \"class\": \"stuck at 0\""))
        << json;
    EXPECT_TRUE(has(json, "\"offset\": 128,\n      \"expected\": 4294967295,\n      \"actual\": 4293918711")) << json;
    EXPECT_TRUE(has(json, "\"failure\": null")) << json;
    EXPECT_TRUE(has(json, "\"verified_on\": \"GPU, then host\"")) << json;
}

TEST(JsonReport, FiguresNotReadAndTextsNotKnownAreNull)
{
    TelemetrySnapshot before;
    before.found = true;
    before.has_temperature = true;
    before.temperature_c = 45;
    before.fan_percent = 30;  // its flag says it was not read
    SweepResult result;
    result.error = "cuMemcpyDtoH failed: CUDA_ERROR_UNKNOWN (unknown error)";
    RunFacts facts;
    facts.minutes = 0;
    const std::string json = render(result, before, facts);
    const std::string after = json.substr(json.find("\"after\""));
    EXPECT_TRUE(has(json, "\"temperature_c\": 45,\n      \"fan_percent\": null,")) << json;
    EXPECT_TRUE(has(after, "\"temperature_c\": null,")) << json;
    EXPECT_TRUE(has(json, "\"verdict\": \"ERROR\"")) << json;
    EXPECT_TRUE(has(json, "\"failure\": \"cuMemcpyDtoH failed: CUDA_ERROR_UNKNOWN (unknown error)\"")) << json;
    for (const char* field : {"\"log\": null", "\"display_driver\": null", "\"cuda_version\": null", "\"minutes\": null",
                              "\"verified_on\": null"})
        EXPECT_TRUE(has(json, field)) << field;
}

TEST(JsonReport, SecondReadErrorMapAndMemoryHealth)
{
    SweepResult result = failing_run();
    result.passes[1].second_read = {2, 0, 0};
    result.passes[1].error_map[0] = 2;
    result.passes[0].error_map[63] = 1;
    TelemetrySnapshot before;
    before.found = true;
    before.memory_health.retired_double_bit = {true, 3};
    before.memory_health.remapping_failed = {true, 1};
    before.memory_health.retired_single_bit.value = 7;  // its flag says it was not read
    const std::string json = render(result, before);
    EXPECT_TRUE(has(json, "\"second_read\": {\n    \"stored\": 2,\n    \"read_only\": 0,\n    \"changing\": 0\n  },"))
        << json;
    std::string cells = "\"error_map\": [\n    2,\n";
    for (int cell = 1; cell < 63; ++cell)
        cells += "    0,\n";
    EXPECT_TRUE(has(json, cells + "    1\n  ],")) << json;
    const std::string health = json.substr(json.find("\"memory_health\""));
    EXPECT_TRUE(has(health, "\"before\": {\n      \"retired_pages_single_bit\": null,\n      "
                            "\"retired_pages_double_bit\": 3,")) << json;
    EXPECT_TRUE(has(health, "\"remapped_rows_failure\": 1,")) << json;
    // The after snapshot was not taken: all null.
    EXPECT_TRUE(has(health.substr(health.find("\"after\"")), "\"remapped_rows_failure\": null,")) << json;
}

TEST(JsonReport, NamesThatAreNotUtf8DoNotStopTheReport)
{
    ReportContext context;
    context.device_name = "Card \xff\xfe";
    const std::string json = render_json_report(SweepResult(), context, RunFacts());
    EXPECT_TRUE(has(json, "\"name\": \"Card \xEF\xBF\xBD\xEF\xBF\xBD\"")) << json;
}
