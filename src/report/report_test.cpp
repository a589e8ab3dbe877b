#include "report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/test_support/golden_text.h"

namespace {

const std::uint64_t mib = 1ull << 20;
const std::uint64_t gib = 1ull << 30;

PassResult clean_pass(const std::string& name, std::uint32_t value, int sweep)
{
    PassResult pass;
    pass.pattern_name = name;
    pass.value = value;
    pass.sweep = sweep;
    pass.wrote_1 = value;  // as the engine notes a constant pattern's levels
    pass.wrote_0 = ~value;
    pass.bytes_verified = 8 * gib;
    pass.write_seconds = 0.5;
    pass.replicate_seconds = 0.25;
    pass.verify_seconds = 2.0;
    return pass;
}

SweepResult clean_standard_run()
{
    SweepResult result;
    result.completed = true;
    for (int sweep = 1; sweep <= 3; ++sweep) {
        for (const TestPattern& p : core_patterns())
            result.passes.push_back(clean_pass(p.name, p.value, sweep));
    }
    result.passes_done = 12;
    result.bytes_verified = 96 * gib;
    result.elapsed_seconds = 31.25;
    return result;
}

TelemetrySnapshot snapshot(std::uint32_t temperature, std::uint32_t fan, std::uint64_t corrected)
{
    TelemetrySnapshot s;
    s.found = true;
    s.has_temperature = true;
    s.temperature_c = temperature;
    s.has_fan = true;
    s.fan_percent = fan;
    s.has_sm_clock = true;
    s.sm_clock_mhz = 1800;
    s.has_memory_clock = true;
    s.memory_clock_mhz = 9501;
    s.has_pcie_link = true;
    s.pcie_generation = 4;
    s.pcie_width = 16;
    s.has_ecc_corrected = true;
    s.ecc_corrected = corrected;
    s.has_ecc_uncorrected = true;
    s.ecc_uncorrected = 0;
    return s;
}

ReportContext standard_context()
{
    ReportContext context;
    context.device_name = "NVIDIA GeForce RTX 3090";
    context.pci_bus_id = "0000:01:00.0";
    context.profile_label = "Standard - 4 core patterns x3 + device-side replication";
    context.total_vram = 24 * gib;
    context.free_vram = 23 * gib;
    context.buffer_bytes = 8 * gib;
    context.planned_passes = 12;
    context.has_telemetry = true;
    context.telemetry_before = snapshot(45, 30, 2);
    context.telemetry_after = snapshot(52, 74, 3);
    return context;
}

std::string render(const SweepResult& result, const ReportContext& context)
{
    ConsoleCapture console(std::string(), true, 80);
    render_report(result, context, console_sink());
    return unix_line_ends(console.text());
}

bool has(const std::string& out, const std::string& line)
{
    return out.find(line) != std::string::npos;
}

TEST(Report, CleanRunWithTelemetryMatchesGolden)
{
    EXPECT_EQ(render(clean_standard_run(), standard_context()), read_golden("report/testdata/report_pass.txt"));
}

// A Standard run whose fourth pass found words with bit 3 stuck at 1 and
// bit 20 unstable, then stopped there.
SweepResult failing_run()
{
    SweepResult result;
    result.completed = true;
    result.stopped_on_failure = true;
    for (int i = 0; i < 4; ++i)
        result.passes.push_back(clean_pass(core_patterns()[i].name, core_patterns()[i].value, 1));
    PassResult& fourth = result.passes[3];
    fourth.mismatches = 20;
    for (std::uint64_t i = 0; i < 12; ++i)
        fourth.first_mismatches.push_back({gib + 4 * i, 0x55555555u, 0x5555555Du});
    fourth.xor_masks = {{0x00000008u, 15}, {0x00100088u, 5}};
    fourth.bit_counts = {{3, 1, 20}, {20, 0, 5}, {7, 1, 5}, {20, 1, 2}};
    result.passes_done = 4;
    result.bytes_verified = 32 * gib;
    return result;
}

TEST(Report, FailingRunShowsWhereAndHow)
{
    const std::string out = render(failing_run(), standard_context());
    const char* const lines[] = {
        "<Default>  Pattern passes ......... 4 of 12\n",
        "<Red>  checkerboard (0x55555555)           1     8.00 GiB    2.00 s   4.00 GiB/s       20\n",
        "<Default>  all zeros (0x00000000)              1     8.00 GiB    2.00 s   4.00 GiB/s        0\n",
        "<Red>  RESULT: FAIL  --  VRAM CORRUPTION DETECTED\n",
        "<Red>  Errors found ........... 20\n",
        "<Red>  Affected data bits ..... 3, 7, 20\n",
        "<White>  Data-line analysis\n",
        "<DarkRed>    word bit 3   stuck at 1  (20 events)\n",
        "<DarkRed>    word bit 7   stuck at 1  (5 events)\n",
        "<DarkRed>    word bit 20  unstable: read as 1 2 times, as 0 5 times (failing cell / weak driver)\n",
        "<White>  First mismatches (offset within the test buffer)\n",
        "<DarkRed>    @ 0x0000000040000000  (1.000 GiB)   expected 0x55555555   read 0x5555555D   xor 0x00000008\n",
        "<DarkRed>    @ 0x000000004000001C  (1.000 GiB)   expected 0x55555555   read 0x5555555D   xor 0x00000008\n",
        "<White>  XOR failure masks\n",
        "<DarkRed>    0x00000008  bit 3        15 occurrence(s)\n",
        "<DarkRed>    0x00100088  bits 3, 7, 20 5 occurrence(s)\n",
        "<Yellow>  Suggested next steps\n",
        "<DarkYellow>    1. Re-run once to confirm the failure is repeatable, then re-run from a cold card\n",
        "<DarkYellow>    4. If the same bits fail reliably, the card has a genuine VRAM defect.\n",
        "<DarkGrey>    Note: ECC-equipped cards may silently correct single-bit errors, so a pass on such\n",
        "<DarkGrey>    a card is not proof that the memory cells are healthy.\n",
    };
    for (const char* line : lines)
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(has(out, "0x0000000040000020")) << "at most 8 first mismatches";
    EXPECT_FALSE(has(out, "Coverage notes"));
    EXPECT_FALSE(has(out, "Failure"));
}

// Which closing pieces each kind of ending gets.
TEST(Report, EndingsByVerdict)
{
    struct Case {
        const char* what;
        bool aborted;
        const char* error;
        bool with_mismatches;
        const char* result_line;
        bool details;
        bool next_steps;
        bool notes;
        bool stopped_line;
    };
    const char* const fail = "<Red>  RESULT: FAIL  --  VRAM CORRUPTION DETECTED\n";
    const Case cases[] = {
        {"clean", false, "", false, "<Green>  RESULT: PASS  --  no VRAM corruption detected\n", false, false, true,
         false},
        {"aborted clean", true, "", false, "<Yellow>  RESULT: ABORTED  --  test stopped before completion\n", false,
         false, false, false},
        {"aborted after mismatches", true, "", true, fail, true, true, false, true},
        {"backend error", false, "read range outside the allocation", false,
         "<Red>  RESULT: ERROR  --  the test could not complete\n", false, false, false, false},
        {"backend error after mismatches", false, "read range outside the allocation", true, fail, true, true, false,
         false},
    };
    for (const Case& c : cases) {
        SweepResult result = c.with_mismatches ? failing_run() : clean_standard_run();
        result.aborted = c.aborted;
        result.error = c.error;
        result.completed = !c.aborted && std::string(c.error).empty();
        ReportContext context;
        context.stop_cause = "Ctrl+C";
        const std::string out = render(result, context);
        EXPECT_TRUE(has(out, c.result_line)) << c.what << "\n" << out;
        EXPECT_EQ(has(out, "<Yellow>  Stopped ................ before completion (Ctrl+C) - the findings until then "
                           "follow\n"),
                  c.stopped_line)
            << c.what << "\n" << out;
        EXPECT_EQ(has(out, "Errors found"), c.details) << c.what;
        EXPECT_EQ(has(out, "Suggested next steps"), c.next_steps) << c.what;
        EXPECT_EQ(has(out, "Coverage notes"), c.notes) << c.what;
        EXPECT_EQ(has(out, "<DarkRed>  Failure ................ read range outside the allocation\n"),
                  std::string(c.error).size() > 0)
            << c.what;
    }
}

TEST(Report, HeaderFields)
{
    struct Case {
        std::int32_t planned;
        const char* passes_line;
        const char* verified_on;
        const char* verified_line;  // null: no such line
    };
    const Case cases[] = {
        {12, "<Default>  Pattern passes ......... 12 of 12\n", "", nullptr},  // a backend without a device screen
        {0, "<Default>  Pattern passes ......... 12\n", "", nullptr},         // heat soak
        {12, "<Default>  Pattern passes ......... 12 of 12\n", "GPU",
         "<Default>  Data verified .......... 96.00 GiB\n<Default><Default>  Verified on ............ GPU\n"},
        {12, "<Default>  Pattern passes ......... 12 of 12\n", "host",
         "<Default>  Data verified .......... 96.00 GiB\n<Default><Default>  Verified on ............ host\n"},
    };
    for (const Case& c : cases) {
        ReportContext context = standard_context();
        context.planned_passes = c.planned;
        SweepResult result = clean_standard_run();
        result.verified_on = c.verified_on;
        const std::string out = render(result, context);
        EXPECT_TRUE(has(out, c.passes_line)) << out;
        if (c.verified_line != nullptr)
            EXPECT_TRUE(has(out, c.verified_line)) << out;
        else
            EXPECT_FALSE(has(out, "Verified on")) << out;
    }
}

TEST(Report, RunWithoutPassesPrintsAnEmptyTable)
{
    SweepResult result;
    result.error = "buffer is too small to be meaningful (need at least 4 MiB)";
    const std::string out = render(result, ReportContext{});
    const std::string table =
        "<White>  Pattern                        Passes     Verified      Time         Rate   Errors\n<Default>"
        "<DarkGrey>  ------------------------------ ------ ------------ --------- ------------ --------\n<Default>"
        "<Default>\n<Default>"
        "<DarkGrey>" + std::string(80, '=');
    EXPECT_TRUE(has(out, table)) << out;
    EXPECT_TRUE(has(out, "<Default>  Device .................   []\n")) << out;
    EXPECT_TRUE(has(out, "<Default>  Pattern passes ......... 0 of 1\n")) << out;
    EXPECT_TRUE(has(out, "<Default>  Elapsed ................ 0.00 s\n")) << out;
}

MemoryHealth health(std::uint64_t single_bit, std::uint64_t double_bit, std::uint64_t pending)
{
    MemoryHealth h;
    h.retired_single_bit = {true, single_bit};
    h.retired_double_bit = {true, double_bit};
    h.retirement_pending = {true, pending};
    return h;
}

TelemetrySnapshot with_health(TelemetrySnapshot s, const MemoryHealth& h)
{
    s.memory_health = h;
    return s;
}

TEST(Report, TelemetryFields)
{
    struct Case {
        const char* what;
        bool has_telemetry;
        TelemetrySnapshot before;
        TelemetrySnapshot after;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    TelemetrySnapshot cooler = snapshot(43, 30, 2);
    TelemetrySnapshot no_fan = snapshot(52, 0, 2);
    no_fan.has_fan = false;
    TelemetrySnapshot lost = snapshot(52, 74, 3);
    lost.found = false;
    TelemetrySnapshot only_temperature;
    only_temperature.found = true;
    only_temperature.has_temperature = true;
    only_temperature.temperature_c = 60;
    // A figure whose partner was read but which was not is not shown as 0.
    TelemetrySnapshot corrected_only = snapshot(45, 30, 2);
    corrected_only.has_memory_clock = false;
    corrected_only.has_ecc_uncorrected = false;
    TelemetrySnapshot uncorrected_only = snapshot(52, 74, 3);
    uncorrected_only.has_ecc_corrected = false;
    uncorrected_only.ecc_corrected = 0;
    uncorrected_only.ecc_uncorrected = 1;
    MemoryHealth remapped;
    remapped.remapped_corrected = {true, 3};
    remapped.remapped_uncorrected = {true, 0};
    remapped.remapping_pending = {true, 0};
    remapped.remapping_failed = {true, 1};
    remapped.ecc_lifetime_uncorrected = {true, 7};
    const Case cases[] = {
        {"warmer",
         true,
         snapshot(45, 30, 2),
         snapshot(52, 74, 3),
         {"<White>  Hardware telemetry\n", "  GPU temperature ........ 45 C -> 52 C  (+7 C)\n",
          "  Fan speed .............. 30% -> 74%\n", "  PCIe link .............. Gen4 x16\n",
          "  Memory clock ........... 9501 MHz\n",
          "  ECC counters ........... 2 corrected / 0 uncorrected (driver session)  ->  3 / 0\n"},
         {}},
        {"cooler", true, snapshot(45, 30, 2), cooler, {"  GPU temperature ........ 45 C -> 43 C  (-2 C)\n"}, {}},
        {"same", true, snapshot(45, 30, 2), snapshot(45, 30, 2), {" 45 C -> 45 C  (+0 C)\n"}, {}},
        {"after lost its fan", true, snapshot(45, 30, 2), no_fan, {"  Fan speed .............. 30%\n"}, {}},
        {"no after snapshot",
         true,
         snapshot(45, 30, 2),
         lost,
         {"  GPU temperature ........ 45 C\n", "  Fan speed .............. 30%\n",
          "  ECC counters ........... 2 corrected / 0 uncorrected (driver session)\n"},
         {"->"}},
        {"only a temperature",
         true,
         only_temperature,
         only_temperature,
         {"  GPU temperature ........ 60 C -> 60 C  (+0 C)\n"},
         {"Fan speed", "PCIe link", "Memory clock", "ECC counters"}},
        {"one ECC counter on each side, no memory clock",
         true,
         corrected_only,
         uncorrected_only,
         {"  ECC counters ........... 2 corrected / uncorrected not available (driver session)  ->  not available / 1\n"},
         {"Memory clock"}},
        {"not read", false, snapshot(45, 30, 2), snapshot(52, 74, 3), {}, {"Hardware telemetry", "GPU temperature"}},
        {"not found", true, lost, snapshot(52, 74, 3), {}, {"Hardware telemetry", "GPU temperature"}},
        // The card's own memory records: a change during the run in Yellow,
        // and said in words for the log.
        {"memory health unchanged",
         true,
         with_health(snapshot(45, 30, 2), health(0, 0, 0)),
         with_health(snapshot(52, 74, 3), health(0, 0, 0)),
         {"<Default>  Retired pages .......... 0 single-bit / 0 double-bit  ->  0 / 0\n"},
         {"Remapped rows", "ECC errors (lifetime)", "changed"}},
        {"a page retired during the run",
         true,
         with_health(snapshot(45, 30, 2), health(0, 0, 0)),
         with_health(snapshot(52, 74, 3), health(0, 1, 1)),
         {"<Yellow>  Retired pages .......... 0 single-bit / 0 double-bit  ->  0 / 1, retirement pending"
          "  (changed during the run)\n"},
         {}},
        {"remapped rows and one lifetime count",
         true,
         with_health(snapshot(45, 30, 2), remapped),
         with_health(snapshot(52, 74, 3), remapped),
         {"<Default>  Remapped rows .......... 3 corrected / 0 uncorrected, a remapping failed  ->  3 / 0, a "
          "remapping failed\n",
          "<Default>  ECC errors (lifetime) .. corrected not available / 7 uncorrected  ->  not available / 7\n"},
         {"Retired pages", "changed"}},
        {"memory health without an after snapshot",
         true,
         with_health(snapshot(45, 30, 2), health(2, 0, 0)),
         with_health(lost, health(5, 0, 0)),
         {"<Default>  Retired pages .......... 2 single-bit / 0 double-bit\n"},
         {"->  ", "changed"}},
        {"memory health not supported before the run",
         true,
         snapshot(45, 30, 2),
         with_health(snapshot(52, 74, 3), health(1, 1, 1)),
         {},
         {"Retired pages", "Remapped rows", "ECC errors (lifetime)"}},
    };
    for (const Case& c : cases) {
        ReportContext context = standard_context();
        context.has_telemetry = c.has_telemetry;
        context.telemetry_before = c.before;
        context.telemetry_after = c.after;
        const std::string out = render(clean_standard_run(), context);
        for (const std::string& line : c.present)
            EXPECT_TRUE(has(out, line)) << c.what << ": " << line << "\n" << out;
        for (const std::string& text : c.absent)
            EXPECT_FALSE(has(out, text)) << c.what << ": " << text;
    }
}

// The second read and the error map, when the run diagnosed its failing
// passes; after the fixed steps, one step tells what the findings mean.
TEST(Report, DiagnosisOfTheWrongWords)
{
    const std::string map_line = "<DarkRed>    |.#" + std::string(62, '.') + "|\n";
    const struct {
        const char* what;
        SecondReadCounts again;
        std::vector<std::string> present;  // in this order
        std::vector<std::string> absent;
    } cases[] = {
        {"stored",
         {20, 0, 0},
         {"<DarkRed>    word bit 20  unstable", "<DarkRed>  Second read ............ 20 stored, 0 read-only, 0 changing\n",
          "<White>  First mismatches", "<White>  XOR failure masks\n",
          "<White>  Error map (share of the errors in each 1/64 of the test buffer)\n", map_line,
          "<DarkGrey>    . none   : under 1%   + under 10%   # 10% or more\n",
          "<DarkYellow>    4. If the same bits fail reliably",
          "<DarkYellow>    5. Unstable bits in stored words: failing memory cells. If it fails again, suspect the\n",
          "<DarkGrey>    Note: ECC"},
         {"    6. ", "memory bus"}},
        {"read-only and changing",
         {0, 15, 5},
         {"<DarkRed>  Second read ............ 0 stored, 15 read-only, 5 changing\n",
          "<DarkYellow>    5. The memory held the right data: the fault is on the way out of it. Check the memory\n",
          "<DarkYellow>       clock, the cooling and the memory bus before the chips, then test again.\n"},
         {"    6. ", "solder joints"}},
        {"no second read", {0, 0, 0}, {map_line, "    5. Data lines stuck"}, {"Second read", "    6. "}},
    };
    for (const auto& c : cases) {
        SweepResult result = failing_run();
        result.passes[3].error_map[1] = 20;
        result.passes[3].second_read = c.again;
        const std::string out = render(result, standard_context());
        std::size_t at = 0;
        for (const std::string& line : c.present) {
            const std::size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << line << "\n" << out;
            if (found != std::string::npos) at = found;
        }
        for (const std::string& text : c.absent)
            EXPECT_FALSE(has(out, text)) << c.what << ": " << text;
    }
    // Without a map (a plan that does not diagnose) nothing of it is printed.
    EXPECT_FALSE(has(render(failing_run(), standard_context()), "Error map"));
}

}  // namespace
