#include "engine/residency_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/json_report.h"
#include "engine/report.h"
#include "engine/simulated_backend.h"
#include "engine/sweep_engine.h"
#include "platform/system_family.h"

namespace {

const std::uint64_t mib = 1ull << 20;

// A device without storage whose fills take a scripted device time: VRAM
// up to `vram_end`, host-backed behind it and served `slowdown` times
// slower. It reads back what the last fill or the address pattern left, so
// that large buffers cost the tests no memory. The first timings of the
// slices in `busy_host` (offset: how many) look 20 times slower, as a fill
// does when the host was late to queue it.
class SpilledBackend : public MemoryBackend {
public:
    SpilledBackend(std::uint64_t vram_end, double slowdown) : vram_end(vram_end), slowdown(slowdown) {}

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
    bool timed_fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, double& seconds,
                    std::string& error) override
    {
        ++timed_fills;
        if (fail_at_call != 0 && timed_fills == fail_at_call) {
            error = "cuMemsetD32 failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)";
            return false;
        }
        if (stop_at_call != 0 && timed_fills == stop_at_call && stop != nullptr)
            stop->store(true);
        const std::uint64_t end = offset + word_count * 4;
        const std::uint64_t in_vram = end <= vram_end ? end - offset : offset >= vram_end ? 0 : vram_end - offset;
        const double per_byte = 1e-12;  // 1 TB/s
        seconds = per_byte * (static_cast<double>(in_vram) + slowdown * static_cast<double>(end - offset - in_vram));
        auto busy = busy_host.find(offset);
        if (busy != busy_host.end() && busy->second-- > 0)
            seconds *= 20;
        return fill(offset, word_count, value, error);
    }

    std::uint64_t vram_end;
    double slowdown;
    std::uint64_t allocated = 0;
    bool holds_addresses = false;
    std::uint32_t held = 0;
    std::vector<std::uint32_t> fill_values;
    int timed_fills = 0;
    std::map<std::uint64_t, int> busy_host;
    int fail_at_call = 0;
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

TEST(ResidencyCheck, SlowSlicesAgainstTheFastestQuarter)
{
    struct Case {
        const char* name;
        std::vector<double> per_byte;
        std::vector<bool> slow;
    };
    const Case cases[] = {
        {"all alike", {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a spilled tail", {1, 1.1, 0.9, 1, 1, 1, 12, 12}, {0, 0, 0, 0, 0, 0, 1, 1}},
        // The median is the link's speed here, yet the spill is named.
        {"most of it spilled", {1, 1, 1, 12, 12, 12, 12, 12}, {0, 0, 0, 1, 1, 1, 1, 1}},
        {"uneven VRAM is not a spill", {1, 2, 3, 3.5, 1, 2, 1, 3.9}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // One slice served from a cache does not make the rest look slow.
        {"one fast outlier", {0.1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a single slice", {5}, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_slow_slices(c.per_byte), c.slow) << c.name;
}

TEST(ResidencyCheck, NamesTheSpilledTailToWithinOneSlice)
{
    // 1 GiB with 256 MiB past the VRAM's end, a slice boundary not on it.
    const std::uint64_t size = 1024 * mib;
    SpilledBackend backend(size - 256 * mib - 1 * mib, 20);
    std::string error;
    ASSERT_TRUE(backend.allocate(size, error)) << error;
    ASSERT_TRUE(backend.fill(0, size / 4, 0x55555555, error));

    ResidencyCheck check;
    ASSERT_TRUE(check_residency(backend, 0x55555555, nullptr, check, error)) << error;
    EXPECT_TRUE(check.ran);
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

TEST(ResidencyCheck, ASliceIsNamedOnlyWhenItIsSlowEveryTime)
{
    SpilledBackend backend(~0ull, 1);
    // One slice meets a busy host once, one twice, one at every timing.
    backend.busy_host = {{0, 1}, {4 * mib, 2}, {8 * mib, 4}};
    std::string error;
    ASSERT_TRUE(backend.allocate(256 * mib, error));
    ResidencyCheck check;
    ASSERT_TRUE(check_residency(backend, 0, nullptr, check, error)) << error;
    EXPECT_TRUE(check.ran);
    EXPECT_EQ(check.not_vram_bytes, 4 * mib);
    ASSERT_EQ(check.not_vram.size(), 1u);
    EXPECT_EQ(check.not_vram[0].offset, 8 * mib);
    // Slow-looking slices are timed again, in rounds, until they look fast,
    // at most 4 times in all: 3 slices in the first round, 2, then 1.
    EXPECT_EQ(backend.timed_fills, 64 + 3 + 2 + 1);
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
        SpilledBackend backend(~0ull, 1);
        std::string error;
        ASSERT_TRUE(backend.allocate(c.size, error));
        ResidencyCheck check;
        ASSERT_TRUE(check_residency(backend, 0, nullptr, check, error)) << error;
        EXPECT_EQ(check.slice_bytes, c.slice) << c.size;
        EXPECT_EQ(check.slices, c.slices) << c.size;
        EXPECT_EQ(backend.timed_fills, static_cast<int>(c.slices)) << c.size;
    }
}

TEST(ResidencyCheck, BackendsThatCannotTimeFailingFillsAndStops)
{
    std::string error;
    ResidencyCheck check;

    SimulatedMemoryBackend untimed;
    ASSERT_TRUE(untimed.allocate(4 * mib, error));
    EXPECT_TRUE(check_residency(untimed, 0, nullptr, check, error));
    EXPECT_FALSE(check.ran);

    SpilledBackend failing(~0ull, 1);
    failing.fail_at_call = 5;
    ASSERT_TRUE(failing.allocate(64 * mib, error));
    EXPECT_FALSE(check_residency(failing, 0, nullptr, check, error));
    EXPECT_EQ(error, "cuMemsetD32 failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)");

    std::atomic<bool> stop{false};
    SpilledBackend stopped(~0ull, 1);
    stopped.stop = &stop;
    stopped.stop_at_call = 2;
    ASSERT_TRUE(stopped.allocate(64 * mib, error));
    error.clear();
    EXPECT_FALSE(check_residency(stopped, 0, &stop, check, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(stopped.timed_fills, 2);
}

// The sweep checks once, after the first fill of a constant pattern, and
// the report, the JSON and the tested figures leave the spilled part out.
TEST(ResidencyCheck, SweepReportAndJsonLeaveTheSpilledPartOut)
{
    const std::uint64_t size = 256 * mib;
    SpilledBackend backend(size - 128 * mib, 30);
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
    EXPECT_EQ(backend.timed_fills, 64 + 3 * 32);  // a spilled slice is slow every time it is timed
    EXPECT_EQ(result.residency.not_vram_bytes, 128 * mib);
    EXPECT_EQ(result.bytes_verified, 3 * size);
    const std::vector<std::string> expected_details = {
        "wrote 256.00 MiB",  // the address pass: no check
        "wrote 256.00 MiB",
        "timed device fills of 64 slices of 4.00 MiB: 128.00 MiB served far slower than the rest - not VRAM",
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
