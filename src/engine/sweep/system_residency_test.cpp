// The system's account of the process's video memory, through a fake of
// the readings: growth of the non-local usage beyond the program's own
// staging is named as not VRAM; no reading gives "not available".
#include "engine/sweep/system_residency.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t buffer = 4096 * mib;

// Local and non-local usage the fake system reports, one per reading;
// nullopt is a reading the system refuses.
using Reading = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

struct Step {
    Reading reading;
    std::uint64_t staging;
};

SystemResidency watch(const std::vector<Step>& steps)
{
    SystemResidency residency;
    for (const Step& step : steps) {
        const ReadSegmentUsage read = [&step](SegmentUsage& usage, std::string& error) {
            if (!step.reading) {
                error = "QueryVideoMemoryInfo failed (0x887A0004)";
                return false;
            }
            usage.local = step.reading->first;
            usage.non_local = step.reading->second;
            return true;
        };
        note_segment_usage(residency, read, step.staging);
    }
    judge_system_residency(residency, buffer);
    return residency;
}

Reading usage(std::uint64_t local_mib, std::uint64_t non_local_mib)
{
    return std::make_pair(local_mib * mib, non_local_mib * mib);
}

TEST(SystemResidency, NamesNonLocalGrowthBeyondOwnStaging)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::uint64_t not_vram_mib;
        std::uint64_t growth_mib;
    };
    const Case cases[] = {
        {"all in VRAM, staging grown by its own 32 MiB",
         {{usage(300, 10), 0}, {usage(4396, 10), 0}, {usage(4396, 42), 32 * mib}}, 0, 0},
        {"the driver spilled 1 GiB at once", {{usage(300, 10), 0}, {usage(3372, 1034), 0}}, 1024, 1024},
        {"moved out of VRAM later in the soak, beside the staging",
         {{usage(300, 10), 0}, {usage(4396, 10), 0}, {usage(3884, 554), 32 * mib}}, 512, 512},
        {"a few MiB of the driver's bookkeeping", {{usage(300, 10), 0}, {usage(4396, 22), 0}}, 0, 12},
        {"staging read before and closed since is not a fall",
         {{usage(300, 42), 32 * mib}, {usage(4396, 10), 0}}, 0, 0},
        {"a failing reading late in the run keeps the earlier ones",
         {{usage(300, 10), 0}, {usage(3372, 1034), 0}, {std::nullopt, 0}}, 1024, 1024},
    };
    for (const Case& c : cases) {
        const SystemResidency residency = watch(c.steps);
        EXPECT_TRUE(residency.available) << c.what;
        EXPECT_EQ(residency.not_vram_bytes, c.not_vram_mib * mib) << c.what;
        EXPECT_EQ(residency.non_local_growth, c.growth_mib * mib) << c.what;
    }
}

TEST(SystemResidency, SaysNotAvailableAndNamesNothingWhenTheSystemIsSilent)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* reason;
    };
    const Case cases[] = {
        {"refused from the start", {{std::nullopt, 0}, {usage(3372, 1034), 0}},
         "QueryVideoMemoryInfo failed (0x887A0004)"},
        {"refused after the allocation", {{usage(300, 10), 0}, {std::nullopt, 0}},
         "QueryVideoMemoryInfo failed (0x887A0004)"},
        {"no reading at all", {}, "no reading after the allocation"},
        {"an account that never shows the buffer", {{usage(0, 0), 0}, {usage(0, 0), 0}, {usage(12, 0), 0}},
         "the system's account did not show the buffer (the process's usage grew 12.00 MiB)"},
    };
    for (const Case& c : cases) {
        const SystemResidency residency = watch(c.steps);
        EXPECT_FALSE(residency.available) << c.what;
        EXPECT_EQ(residency.not_vram_bytes, 0u) << c.what;
        EXPECT_EQ(residency.reason, c.reason) << c.what;
        EXPECT_EQ(system_residency_text(residency), std::string("not available - ") + c.reason) << c.what;
    }
    SystemResidency none;
    note_segment_usage(none, nullptr, 0);
    judge_system_residency(none, buffer);
    EXPECT_EQ(none.reason, "the system keeps no account of video memory here");
}

}  // namespace
