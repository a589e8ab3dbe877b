// What the sweep found, as the text report and the JSON report carry it: a
// fault the card signalled, and a buffer partly served from system memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/hardware_fault.h"
#include "engine/sweep/sweep_engine.h"
#include "engine/test_support/spilled_backend.h"
#include "platform/system_family.h"
#include "report/json_report.h"
#include "report/report.h"

namespace {

const std::uint64_t mib = 1ull << 20;
const double link_rate = 16e9;  // bytes per second

}  // namespace

TEST(HardwareFaults, ReportAndJsonCarryTheFaultAndTheWarnings)
{
    SweepResult result;
    result.hardware_faults.push_back(HardwareFault());
    HardwareFault& fault = result.hardware_faults.back();
    fault.call = "cuMemcpyDtoHAsync";
    fault.has_code = true;
    fault.code = 214;
    fault.stage = "reading back";
    fault.pass = 1;
    fault.pattern = "all zeros (0x00000000)";
    fault.has_offsets = true;
    fault.first = 0;
    fault.end = 1 << 20;
    fault.text = "cuStreamSynchronize failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
    result.warnings.push_back("corrected ECC errors (driver session) rose from 0 to 7 during the run");

    std::string text;
    {
        ConsoleCapture console(std::string(), true, 80);
        render_report(result, ReportContext(), console_sink());
        text = console.text();
    }
    const std::string line = describe_hardware_fault(fault);
    EXPECT_NE(text.find("<Red>  RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT"), std::string::npos) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("<Yellow>  Warning: corrected ECC errors (driver session) rose from 0 to 7 during the run"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Suggested next steps"), std::string::npos) << text;

    const std::string json = render_json_report(result, ReportContext(), RunFacts());
    EXPECT_NE(json.find("\"verdict\": \"FAIL\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"failure\": \"" + line + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind\": \"ecc_uncorrectable\",\n      \"call\": \"cuMemcpyDtoHAsync\",\n      \"code\": 214,\n"
                        "      \"stage\": \"reading back\",\n      \"pass\": 1,\n      \"offsets\": {\n        \"first\": 0,\n"
                        "        \"end\": 1048576\n      },"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"warnings\": [\n    \"corrected ECC errors"), std::string::npos) << json;
}

// The sweep checks once, after the first fill of a constant pattern, and
// the report, the JSON and the tested figures leave the spilled part out.
TEST(ResidencyCheck, SweepReportAndJsonLeaveTheSpilledPartOut)
{
    const std::uint64_t size = 256 * mib;
    SpilledBackend backend(size - 128 * mib, link_rate);
    std::string error;
    ASSERT_TRUE(backend.allocate(size, error));

    SweepPlan plan;
    plan.patterns = {{"address-as-data", AddressAsData, 0, 0}, {"all zeros", Constant, 0, 0},
                     {"all ones", Constant, 0xFFFFFFFF, 0}};
    plan.stop_on_failing_pass = false;
    std::vector<std::string> details;
    SweepCallbacks callbacks;
    callbacks.on_detail = [&details](const std::string& text) { details.push_back(text); };
    SweepEngine engine(&backend, nullptr, std::move(callbacks));
    const SweepResult result = engine.run_sweep(plan);

    ASSERT_TRUE(result.completed) << result.error;
    // A spilled slice is slow every time it is timed; each constant pass
    // also times one fill for its rate.
    EXPECT_EQ(backend.timings, 64 + 3 * 32 + 2);
    EXPECT_EQ(result.residency.not_vram_bytes, 128 * mib);
    EXPECT_EQ(result.bytes_verified, 3 * size);
    const std::vector<std::string> expected_details = {
        "wrote 256.00 MiB",  // the address pass: no check
        "wrote 256.00 MiB",
        "timed device fills of 64 slices of 4.00 MiB: 128.00 MiB served far slower than VRAM - not VRAM",
        "wrote 256.00 MiB",
    };
    ASSERT_EQ(details.size(), expected_details.size());
    for (std::size_t i = 0; i < details.size(); ++i)
        EXPECT_EQ(details[i].compare(0, expected_details[i].size(), expected_details[i]), 0) << details[i];

    ReportContext context;
    context.device_name = "NVIDIA Fake";
    context.pci_bus_id = "0000:01:00.0";
    context.buffer_bytes = size;
    context.planned_passes = 3;
    ConsoleCapture capture;
    render_report(result, context, console_sink());
    const std::string text = capture.text();
    EXPECT_NE(text.find("  Data verified .......... 384.00 MiB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Not VRAM ............... 128.00 MiB of the buffer, served from system memory - not counted "
                        "as tested\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Not all of the buffer was VRAM\n"), std::string::npos) << text;
    const bool names_the_setting =
        text.find("\"CUDA - Sysmem Fallback Policy:\n    Prefer No Sysmem Fallback\"") != std::string::npos;
    EXPECT_EQ(names_the_setting, platform::on_windows()) << text;

    const std::string json = render_json_report(result, context, RunFacts());
    EXPECT_NE(json.find("\"bytes_verified\": 402653184,\n  \"residency\": {\n    \"slice_bytes\": 4194304,\n"
                        "    \"slices\": 64,\n    \"not_vram_bytes\": 134217728,\n    \"not_vram\": [\n      {\n"
                        "        \"offset\": 134217728,\n        \"bytes\": 134217728\n      }\n    ]\n  },"),
              std::string::npos)
        << json;
}
