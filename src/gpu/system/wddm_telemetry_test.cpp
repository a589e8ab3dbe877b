// The adapter performance data read through a fake of the kernel's calls:
// the figures decoded, each card's by its own LUID, and what the system
// leaves out said.
#include "gpu/system/wddm_telemetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr WddmStatus not_supported = static_cast<WddmStatus>(0xC00000BB);

struct FakeAdapter {
    std::uint64_t luid;
    WddmAdapterPerfData data;
    bool has_data = true;
    bool has_caps = true;
    WddmAdapterPerfDataCaps caps{};
};

// The kernel as the fake calls see it; handles are positions + 1.
struct FakeKernel {
    std::vector<FakeAdapter> adapters;
    int open = 0;
    bool wrong_size_seen = false;
};
FakeKernel kernel;

WddmStatus fake_open(WddmOpenAdapterFromLuid* open)
{
    const std::uint64_t high = static_cast<std::uint32_t>(open->adapter_luid.high_part);
    const std::uint64_t luid = open->adapter_luid.low_part | high << 32;
    for (std::size_t i = 0; i < kernel.adapters.size(); ++i) {
        if (kernel.adapters[i].luid != luid) continue;
        open->adapter = static_cast<WddmHandle>(i + 1);
        ++kernel.open;
        return wddm_success;
    }
    return static_cast<WddmStatus>(0xC000000D);  // invalid parameter
}

WddmStatus fake_query(const WddmQueryAdapterInfo* query)
{
    const FakeAdapter& adapter = kernel.adapters.at(query->adapter - 1);
    if (query->type == wddm_query_adapter_perf_data) {
        if (!adapter.has_data) return not_supported;
        if (query->data_size != sizeof adapter.data) return kernel.wrong_size_seen = true, not_supported;
        std::memcpy(query->data, &adapter.data, sizeof adapter.data);
        return wddm_success;
    }
    if (query->type == wddm_query_adapter_perf_data_caps && adapter.has_caps) {
        if (query->data_size != sizeof adapter.caps) return kernel.wrong_size_seen = true, not_supported;
        std::memcpy(query->data, &adapter.caps, sizeof adapter.caps);
        return wddm_success;
    }
    return not_supported;
}

WddmStatus fake_close(const WddmCloseAdapter*)
{
    --kernel.open;
    return wddm_success;
}

const WddmCalls fake_calls{fake_open, fake_query, fake_close};

WddmAdapterPerfData perf(std::uint32_t deci_c, std::uint64_t mem_hz, std::uint64_t max_hz, std::uint32_t rpm,
                         std::uint32_t power)
{
    WddmAdapterPerfData data{};
    data.temperature = deci_c;
    data.memory_frequency = mem_hz;
    data.max_memory_frequency = max_hz;
    data.fan_rpm = rpm;
    data.power = power;
    return data;
}

// An AMD card and an Intel one; the Intel card's LUID has a high part.
const std::uint64_t amd_luid = 0x0000000000012345ull;
const std::uint64_t intel_luid = 0x0000000100000abcull;

class WddmTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = FakeKernel{};
        WddmAdapterPerfDataCaps caps{};
        caps.max_fan_rpm = 3000;
        kernel.adapters.push_back({amd_luid, perf(655, 1000000000ull, 1250000000ull, 1500, 453), true, true, caps});
        kernel.adapters.push_back({intel_luid, perf(412, 2000000000ull, 0, 0, 0), true, false, {}});
    }
    WddmTelemetry wddm{fake_calls};
};

TEST_F(WddmTelemetryTest, DecodesEachCardsFiguresByItsLuid)
{
    TelemetrySnapshot amd, intel;
    std::string missing, error;
    ASSERT_TRUE(wddm.read_snapshot(amd_luid, amd, missing, error)) << error;
    EXPECT_EQ(missing, "");
    EXPECT_TRUE(amd.found);
    EXPECT_EQ(amd.temperature_c, 66u);  // 65.5 C, rounded
    EXPECT_EQ(amd.memory_clock_mhz, 1000u);
    EXPECT_TRUE(amd.has_memory_clock_max);
    EXPECT_EQ(amd.memory_clock_max_mhz, 1250u);
    EXPECT_EQ(amd.power_share_permille, 453u);
    EXPECT_FALSE(amd.has_power);  // no watts: only a share
    EXPECT_EQ(amd.fan_percent, 50u);

    ASSERT_TRUE(wddm.read_snapshot(intel_luid, intel, missing, error)) << error;
    EXPECT_EQ(intel.temperature_c, 41u);
    EXPECT_EQ(intel.memory_clock_mhz, 2000u);
    EXPECT_FALSE(intel.has_memory_clock_max);
    // Without the caps there is no top fan speed; a zero power is unreported.
    EXPECT_FALSE(intel.has_fan);
    EXPECT_FALSE(intel.has_power_share);
    EXPECT_EQ(missing, "power, fan");
    EXPECT_EQ(kernel.open, 0) << "every adapter opened is closed again";
    EXPECT_FALSE(kernel.wrong_size_seen);
}

TEST_F(WddmTelemetryTest, SaysWhatTheSystemDidNotGive)
{
    struct Case {
        const char* what;
        std::uint64_t luid;
        void (*change)(FakeKernel&);
        const char* error;
    };
    const Case cases[] = {
        {"no adapter has the LUID", 0x99, [](FakeKernel&) {},
         "no adapter opens by the card's LUID (status 0xC000000D)"},
        {"older Windows: no performance data", amd_luid, [](FakeKernel& k) { k.adapters[0].has_data = false; },
         "the adapter gives no performance data (Windows 10 1803 and later do) (status 0xC00000BB)"},
        {"every figure zero and no caps", amd_luid,
         [](FakeKernel& k) {
             k.adapters[0].data = WddmAdapterPerfData{};
             k.adapters[0].has_caps = false;
         },
         "the adapter's performance data holds no figure"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.change(kernel);
        TelemetrySnapshot snapshot;
        snapshot.found = true;
        std::string missing, error;
        EXPECT_FALSE(wddm.read_snapshot(c.luid, snapshot, missing, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(snapshot.found) << c.what;
        EXPECT_FALSE(snapshot.has_temperature) << c.what;
        EXPECT_EQ(kernel.open, 0) << c.what;
    }
}

TEST(WddmTelemetry, WithoutTheCallsSaysSo)
{
    WddmTelemetry none;
    TelemetrySnapshot snapshot;
    std::string missing, error;
    EXPECT_FALSE(none.read_snapshot(amd_luid, snapshot, missing, error));
    EXPECT_EQ(error, "gdi32.dll's adapter calls are not loaded");
    // Where the system has no gdi32.dll, or one without the calls (Wine),
    // the load says which; a snapshot then tells the same reason.
    if (none.load(error)) return;
    EXPECT_TRUE(error == "gdi32.dll could not be loaded" || error.rfind("gdi32.dll does not export ", 0) == 0)
        << error;
    const std::string load_error = error;
    EXPECT_FALSE(none.read_snapshot(amd_luid, snapshot, missing, error));
    EXPECT_EQ(error, load_error);
}

}  // namespace
