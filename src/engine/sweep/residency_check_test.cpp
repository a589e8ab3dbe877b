#include "engine/sweep/residency_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/json_report.h"
#include "engine/report.h"
#include "engine/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"
#include "platform/system_family.h"

namespace {

const std::uint64_t mib = 1ull << 20;

const double link_rate = 16e9;  // bytes per second

// A device without storage whose fills take a scripted device time: VRAM
// at 1 TB/s up to `vram_end`, host-backed behind it and served at the
// link's rate, which its timed reads show too. It reads back what the last
// fill or the address pattern left, so that large buffers cost the tests no
// memory. The first timings of the slices in `busy_host` (offset: how many)
// take 2 ms longer, as when the host held a timing up.
class SpilledBackend : public MemoryBackend {
public:
    SpilledBackend(std::uint64_t vram_end, double link_rate) : vram_end(vram_end), link_rate(link_rate) {}

    std::string name() const override { return "spilled"; }
    bool allocate(std::uint64_t bytes, std::string&) override
    {
        allocated = bytes;
        return true;
    }
    std::uint64_t size() const override { return allocated; }
    void release() override { allocated = 0; }
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string&) override
    {
        if (offset == 0 && word_count == allocated / 4) {
            holds_addresses = false;
            held = value;
        }
        fill_values.push_back(value);
        return true;
    }
    bool write(std::uint64_t, const void*, std::uint64_t, std::string&) override
    {
        holds_addresses = true;  // the sweep writes only the address pattern
        return true;
    }
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string&) override
    {
        auto* words = static_cast<std::uint32_t*>(out);
        for (std::uint64_t i = 0; i < bytes / 4; ++i)
            words[i] = holds_addresses ? static_cast<std::uint32_t>(offset / 4 + i) : held;
        return true;
    }
    bool replicate(std::string&) override { return true; }

    bool can_time_fills() const override { return allocated > 0; }
    bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                     std::uint32_t value, FillTimes& times, std::string& error) override
    {
        times = FillTimes{};
        times.by_waiting = by_waiting;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            times.at = ranges[k];
            if (++timings == fail_at_call) {
                error = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
                failed = true;
                return false;
            }
            if (timings == stop_at_call && stop != nullptr)
                stop->store(true);
            fills += repeats[k];
            times.seconds.push_back(repeats[k] * device_seconds(ranges[k]) + host_delay(ranges[k].offset));
            fill(ranges[k].offset, ranges[k].bytes / 4, value, error);
        }
        return true;
    }
    bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                    std::string& error) override
    {
        seconds = static_cast<double>(bytes) / link_rate;
        return read(offset, out, bytes, error);
    }
    bool hardware_signal(HardwareSignal& signal) override
    {
        if (!failed || !signals_faults)
            return false;
        signal.call = "cuMemsetD32";
        signal.code = 214;
        signal.text = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        return true;
    }

    double device_seconds(const ByteRange& range) const
    {
        const std::uint64_t end = range.offset + range.bytes;
        const std::uint64_t in_vram = end <= vram_end ? range.bytes : range.offset >= vram_end ? 0 : vram_end - range.offset;
        return 1e-12 * static_cast<double>(in_vram) + static_cast<double>(range.bytes - in_vram) / link_rate;
    }
    double host_delay(std::uint64_t offset)
    {
        auto busy = busy_host.find(offset);
        return busy != busy_host.end() && busy->second-- > 0 ? 0.002 : 0.0;
    }

    std::uint64_t vram_end;
    double link_rate;
    bool by_waiting = false;
    std::uint64_t allocated = 0;
    bool holds_addresses = false;
    std::uint32_t held = 0;
    std::vector<std::uint32_t> fill_values;
    int timings = 0;  // timings of a slice
    std::uint64_t fills = 0;  // fills of a slice, repeats included
    std::map<std::uint64_t, int> busy_host;
    int fail_at_call = 0;
    bool failed = false;
    bool signals_faults = false;
    int stop_at_call = 0;
    std::atomic<bool>* stop = nullptr;
};

std::uint64_t sum_of(const std::vector<ByteRange>& ranges)
{
    std::uint64_t bytes = 0;
    for (const ByteRange& range : ranges)
        bytes += range.bytes;
    return bytes;
}

}  // namespace

TEST(ResidencyCheck, SlowSlicesAgainstTheRestAndTheLink)
{
    struct Case {
        const char* name;
        std::vector<double> per_byte;
        double link;  // bytes per second; 0: not measured
        std::vector<bool> slow;
    };
    const Case cases[] = {
        {"all alike", {1, 1, 1, 1, 1, 1, 1, 1}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a spilled tail", {1, 1.1, 0.9, 1, 1, 1, 12, 12}, 0, {0, 0, 0, 0, 0, 0, 1, 1}},
        // The median is the link's speed here, yet the spill is named.
        {"most of it spilled", {1, 1, 1, 12, 12, 12, 12, 12}, 0, {0, 0, 0, 1, 1, 1, 1, 1}},
        {"uneven VRAM is not a spill", {1, 2, 3, 3.5, 1, 2, 1, 3.9}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // One slice served from a cache does not make the rest look slow.
        {"one fast outlier", {0.1, 1, 1, 1, 1, 1, 1, 1}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a single slice", {5}, 0, {0}},
        // The fastest quarter is system memory too: only the link tells.
        {"seven eighths at the link's rate", {1, 12, 12, 12, 12, 12, 12, 12}, 1.0 / 12, {0, 1, 1, 1, 1, 1, 1, 1}},
        {"all at the link's rate", {12, 12, 12, 12}, 1.0 / 12, {1, 1, 1, 1}},
        {"a single slice at the link's rate", {12}, 1.0 / 12, {1}},
        // The bound is three times the link's rate: 0.75 bytes a second here.
        {"VRAM just faster than the bound", {1.3, 1.3, 1.3, 1.3}, 0.25, {0, 0, 0, 0}},
        {"just slower than the bound", {1.34, 1.34, 1.34, 1.34}, 0.25, {1, 1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_slow_slices(c.per_byte, c.link, slow_slice_factor), c.slow) << c.name;
    // Timed by waiting, a slice a busy host made look 12 times slower is
    // not named; one 20 times slower is.
    EXPECT_EQ(find_slow_slices({1, 1, 1, 12, 20, 1, 1, 1}, 0, slow_by_waiting_factor),
              std::vector<bool>({0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ResidencyCheck, NamesTheSpilledTailToWithinOneSlice)
{
    // 1 GiB with 256 MiB past the VRAM's end, a slice boundary not on it.
    const std::uint64_t size = 1024 * mib;
    SpilledBackend backend(size - 256 * mib - 1 * mib, link_rate);
    std::string error;
    ASSERT_TRUE(backend.allocate(size, error)) << error;
    ASSERT_TRUE(backend.fill(0, size / 4, 0x55555555, error));

    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0x55555555, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_FALSE(check.timed_by_waiting);
    EXPECT_DOUBLE_EQ(check.link_bytes_per_second, link_rate);
    EXPECT_EQ(check.slice_bytes, 4 * mib);
    EXPECT_EQ(check.slices, 256u);
    // The slice that holds the VRAM's end is mostly host-backed too.
    EXPECT_EQ(check.not_vram_bytes, 260 * mib);
    ASSERT_EQ(check.not_vram.size(), 1u);
    EXPECT_EQ(check.not_vram[0].offset, size - 260 * mib);
    EXPECT_EQ(sum_of(check.not_vram), check.not_vram_bytes);

    // The fills wrote what the memory held.
    for (std::uint32_t value : backend.fill_values)
        ASSERT_EQ(value, 0x55555555u);
}

// However much of the buffer is host-backed, all of that is named, the
// fastest quarter of the slices being system memory too.
TEST(ResidencyCheck, MostlyHostBackedBuffersAreNamed)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t vram;
    };
    const Case cases[] = {{360 * mib, 60 * mib}, {1000 * mib, 200 * mib}, {64 * mib, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size / mib) + " MiB, VRAM " + std::to_string(c.vram / mib) + " MiB");
        SpilledBackend backend(c.vram, link_rate);
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        ResidencyCheck check;
        ByteRange at;
        ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
        EXPECT_GE(check.not_vram_bytes, c.size - c.vram);
        EXPECT_LE(check.not_vram_bytes, c.size - c.vram + check.slice_bytes);
        ASSERT_EQ(check.not_vram.size(), 1u);
        EXPECT_EQ(check.not_vram[0].offset + check.not_vram[0].bytes, c.size);
    }
}

TEST(ResidencyCheck, ASliceIsNamedOnlyWhenItIsSlowEveryTime)
{
    SpilledBackend backend(~0ull, link_rate);
    // One slice meets a busy host once, one twice, one at every timing.
    backend.busy_host = {{0, 1}, {4 * mib, 2}, {8 * mib, 4}};
    std::string error;
    ASSERT_TRUE(backend.allocate(256 * mib, error));
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_EQ(check.not_vram_bytes, 4 * mib);
    ASSERT_EQ(check.not_vram.size(), 1u);
    EXPECT_EQ(check.not_vram[0].offset, 8 * mib);
    // Slow-looking slices are timed again, in rounds, until they look fast,
    // at most 4 times in all: 3 slices in the first round, 2, then 1.
    EXPECT_EQ(backend.timings, 64 + 3 + 2 + 1);
    EXPECT_EQ(backend.fills, 64u + 3 + 2 + 1);
}

// Timed by waiting, every timing of a VRAM slice ends late by the host's
// delay in noticing: a retimed slice is filled over and over before the
// host looks, so that the delay shrinks beside the fills' time.
TEST(ResidencyCheck, TimedByWaitingARetimedSliceIsFilledLongerThanTheHostIsLate)
{
    SpilledBackend backend(~0ull, link_rate);
    backend.by_waiting = true;
    backend.busy_host = {{0, 2}, {4 * mib, 3}};
    std::string error;
    ASSERT_TRUE(backend.allocate(64 * mib, error));
    ResidencyCheck check;
    ByteRange at;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
    EXPECT_TRUE(check.timed_by_waiting);
    EXPECT_EQ(check.not_vram_bytes, 0u);
    // 4 MiB at 1 TB/s takes 4.2 us. Late by 2 ms, a slice is then filled
    // 10 times, then 98: each time for about 20 ms at the fastest one fill
    // of it has taken so far. Late by 2 ms over 98 fills, the slice that is
    // late a third time looks 6 times slower, not far slower.
    EXPECT_EQ(backend.timings, 16 + 2 + 2);
    EXPECT_EQ(backend.fills, 16u + 2 * 10 + 2 * 98);
    EXPECT_EQ(residency_detail(check), "timed device fills of 16 slices of 4.00 MiB by waiting for them (the driver "
                                       "has no events: a weaker check): every slice was served at the speed of VRAM");
}

TEST(ResidencyCheck, LastSliceTakesTheRestAndTinyBuffersAreOneSlice)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t slice;
        std::uint64_t slices;
    };
    const Case cases[] = {
        {4 * mib, 4 * mib, 1},
        {10 * mib + 12, 4 * mib, 2},  // 4 MiB and 6 MiB + 12
        {2048 * mib + 4096, 8 * mib, 256},
    };
    for (const Case& c : cases) {
        SpilledBackend backend(~0ull, link_rate);
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        ResidencyCheck check;
        ByteRange at;
        ASSERT_TRUE(check_residency(backend, 0, nullptr, check, at, error)) << error;
        EXPECT_EQ(check.slice_bytes, c.slice) << c.size;
        EXPECT_EQ(check.slices, c.slices) << c.size;
        EXPECT_EQ(backend.timings, static_cast<int>(c.slices)) << c.size;
    }
}

TEST(ResidencyCheck, BackendsThatCannotTimeFailingFillsAndStops)
{
    std::string error;
    ResidencyCheck check;
    ByteRange at;

    SimulatedMemoryBackend untimed;
    ASSERT_TRUE(untimed.allocate(4 * mib, error));
    EXPECT_TRUE(check_residency(untimed, 0, nullptr, check, at, error));
    EXPECT_FALSE(check.ran);

    SpilledBackend failing(~0ull, link_rate);
    failing.fail_at_call = 5;
    ASSERT_TRUE(failing.allocate(64 * mib, error));
    EXPECT_FALSE(check_residency(failing, 0, nullptr, check, at, error));
    EXPECT_EQ(error, "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)");
    EXPECT_EQ(at.offset, 16 * mib);
    EXPECT_EQ(at.bytes, 4 * mib);

    // A stop during a round of timings is seen before the next round.
    std::atomic<bool> stop{false};
    SpilledBackend stopped(~0ull, link_rate);
    stopped.stop = &stop;
    stopped.stop_at_call = 2;
    stopped.busy_host = {{0, 1}};
    ASSERT_TRUE(stopped.allocate(64 * mib, error));
    error.clear();
    EXPECT_FALSE(check_residency(stopped, 0, &stop, check, at, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(stopped.timings, 16);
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
    EXPECT_EQ(backend.timings, 64 + 3 * 32);  // a spilled slice is slow every time it is timed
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
    render_report(result, context);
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

// A call that fails in the check names the check and the slice it timed,
// not the fill before it; so does a fault the hardware signalled.
TEST(ResidencyCheck, AFailureInTheCheckNamesItsStageAndSlice)
{
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "signalled by the hardware" : "a failing call");
        SpilledBackend backend(~0ull, link_rate);
        backend.fail_at_call = 3;
        backend.signals_faults = signalled;
        std::string error;
        ASSERT_TRUE(backend.allocate(64 * mib, error));
        SweepPlan plan;
        plan.patterns = {{"all zeros", Constant, 0, 0}};
        SweepEngine engine(&backend, nullptr, SweepCallbacks());
        const SweepResult result = engine.run_sweep(plan);

        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.passes.empty());
        const std::string line = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        if (!signalled) {
            EXPECT_EQ(result.error, "checking residency, offsets 0x0000000000800000 to 0x0000000000C00000: " + line);
            continue;
        }
        EXPECT_TRUE(result.error.empty());
        ASSERT_EQ(result.hardware_faults.size(), 1u);
        const HardwareFault& fault = result.hardware_faults[0];
        EXPECT_EQ(fault.stage, "checking residency");
        EXPECT_EQ(fault.pass, 1);
        EXPECT_TRUE(fault.has_offsets);
        EXPECT_EQ(fault.first, 8 * mib);
        EXPECT_EQ(fault.end, 12 * mib);
        EXPECT_EQ(describe_hardware_fault(fault),
                  "uncorrectable ECC error while checking residency in pass 1 (all zeros), offsets 0x0000000000800000 "
                  "to 0x0000000000C00000: " + line);
    }
}
