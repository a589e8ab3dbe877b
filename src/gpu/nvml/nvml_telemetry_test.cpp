#include "gpu/nvml/nvml_telemetry.h"
#include "gpu/pci_address.h"

#include <gtest/gtest.h>

#include <sstream>

#include "gpu/cuda/fake_cuda_fixture.h"

namespace {

class NvmlTelemetryTest : public ::testing::Test {
protected:
    NvmlTelemetryTest() : files(current_test_folder_name()) {}

    void use_fake(const std::string& settings, const std::string& variant = "nvml")
    {
        files.configure_nvml(settings);
        nvml.use_library_paths(fake_library_path(variant), "");
    }

    std::map<std::string, std::uint64_t> unload_and_report()
    {
        nvml.unload();
        return files.nvml_report();
    }

    void TearDown() override
    {
        auto report = unload_and_report();
        if (!report.empty()) {
            EXPECT_EQ(report["initialised"], 0u) << "NVML was not shut down";
        }
    }

    FakeDriverFiles files;
    NvmlTelemetry nvml;
};

// Every field, so that a whole snapshot compares in one line: each figure
// as <was read>/<value>.
std::string describe(const TelemetrySnapshot& s)
{
    std::ostringstream out;
    out << "found=" << s.found << " temp=" << s.has_temperature << '/' << s.temperature_c << " fan=" << s.has_fan
        << '/' << s.fan_percent << " sm=" << s.has_sm_clock << '/' << s.sm_clock_mhz << " mem=" << s.has_memory_clock
        << '/' << s.memory_clock_mhz << " power=" << s.has_power << '/' << s.power_mw << " limit=" << s.has_power_limit
        << '/' << s.power_limit_mw << " link=" << s.has_pcie_link << '/' << s.pcie_generation << '/' << s.pcie_width
        << " display=" << s.has_display_active << '/' << s.display_active << " ecc=" << s.has_ecc_corrected << '/'
        << s.ecc_corrected << ',' << s.has_ecc_uncorrected << '/' << s.ecc_uncorrected
        << " util=" << s.has_gpu_utilization << '/' << s.gpu_utilization << ',' << s.has_memory_utilization << '/'
        << s.memory_utilization;
    return out.str();
}

const char* two_devices =
    "driver_version = 550.54.14\n"
    "device = NVIDIA Fake A | 00000000:01:00.0\n"
    "device = NVIDIA Fake B | 00000000:0A:00.0\n";

TEST_F(NvmlTelemetryTest, LoadOutcomes)
{
    const struct {
        const char* label;
        const char* variant;
        const char* settings;
        bool loads;
    } cases[] = {
        {"full library", "nvml", two_devices, true},
        {"nvmlInit without _v2", "nvml-init-v1", two_devices, true},
        {"required entry point missing", "nvml-no-shutdown", two_devices, false},
        {"initialisation fails", "nvml", "fail = nvmlInit 999", false},
        {"device count fails", "nvml", "device = A | 00000000:01:00.0\nfail = nvmlDeviceGetCount 999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        use_fake(c.settings, c.variant);
        EXPECT_EQ(nvml.load(), c.loads);
        EXPECT_EQ(nvml.loaded(), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(nvml.nvml_devices().empty());
        }
        auto report = unload_and_report();
        EXPECT_FALSE(report.empty()) << "the library was not freed";
        EXPECT_EQ(report["initialised"], 0u);
    }
}

TEST_F(NvmlTelemetryTest, LibraryFoundOnlyAtTheFallbackPath)
{
    files.configure_nvml(two_devices);
    nvml.use_library_paths(files.folder() + "/absent/nvml", fake_library_path("nvml"));
    EXPECT_TRUE(nvml.load());
    EXPECT_EQ(nvml.nvml_devices().size(), 2u);

    nvml.unload();
    nvml.use_library_paths(files.folder() + "/absent/nvml", files.folder() + "/absent/too");
    EXPECT_FALSE(nvml.load());
}

TEST_F(NvmlTelemetryTest, DevicesAndDriverVersion)
{
    use_fake(two_devices);
    ASSERT_TRUE(nvml.load());
    EXPECT_EQ(nvml.display_driver_version(), "550.54.14");
    ASSERT_EQ(nvml.nvml_devices().size(), 2u);
    EXPECT_EQ(nvml.nvml_devices()[0].index, 0u);
    EXPECT_EQ(nvml.nvml_devices()[0].name, "NVIDIA Fake A");
    EXPECT_EQ(nvml.nvml_devices()[0].pci_bus_id, "00000000:01:00.0");
    EXPECT_EQ(nvml.nvml_devices()[1].index, 1u);
    EXPECT_EQ(nvml.nvml_devices()[1].pci_bus_id, "00000000:0A:00.0");

    // A second load while ready keeps what it has.
    EXPECT_TRUE(nvml.load());
    EXPECT_EQ(nvml.nvml_devices().size(), 2u);
    EXPECT_EQ(unload_and_report()["calls.nvmlDeviceGetCount"], 1u);
    EXPECT_EQ(nvml.display_driver_version(), "550.54.14");  // kept after unload
}

// NVML answers "insufficient size" to a buffer shorter than its text, so
// texts of the longest length it promises must still be read.
TEST_F(NvmlTelemetryTest, LongestTextsAreReadWhole)
{
    const std::string version(79, '5');  // 80 bytes with the terminator
    const std::string name = "NVIDIA " + std::string(88, 'X');  // 96 bytes
    use_fake("driver_version = " + version + "\ndevice = " + name + " | 00000000:01:00.0\n");
    ASSERT_TRUE(nvml.load());
    EXPECT_EQ(nvml.display_driver_version(), version);
    ASSERT_EQ(nvml.nvml_devices().size(), 1u);
    EXPECT_EQ(nvml.nvml_devices()[0].name, name);
}

TEST_F(NvmlTelemetryTest, DeviceQueriesThatFail)
{
    const struct {
        const char* failure;
        std::vector<std::pair<std::uint32_t, std::string>> devices;  // index, name
        const char* first_bus_id;
    } cases[] = {
        {"fail = nvmlDeviceGetHandleByIndex 999 1", {{1, "NVIDIA Fake B"}}, "00000000:0A:00.0"},
        {"fail = nvmlDeviceGetName 999 1", {{0, ""}, {1, "NVIDIA Fake B"}}, "00000000:01:00.0"},
        {"fail = nvmlDeviceGetPciInfo 999 1", {{0, "NVIDIA Fake A"}, {1, "NVIDIA Fake B"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        use_fake(two_devices + std::string(c.failure));
        ASSERT_TRUE(nvml.load());
        ASSERT_EQ(nvml.nvml_devices().size(), c.devices.size());
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(nvml.nvml_devices()[i].index, c.devices[i].first);
            EXPECT_EQ(nvml.nvml_devices()[i].name, c.devices[i].second);
        }
        EXPECT_EQ(nvml.nvml_devices()[0].pci_bus_id, c.first_bus_id);
        nvml.unload();
    }
}

TEST_F(NvmlTelemetryTest, NewestPciInformationExportIsUsed)
{
    const struct {
        const char* variant;
        const char* bus_id;
    } cases[] = {
        {"nvml", "00000000:01:00.0"},
        {"nvml-pci-v2", "00000000:01:00.0"},
        // The oldest layout has only the legacy field.
        {"nvml-pci-plain", "0000:01:00.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        use_fake("device = A | 00000000:01:00.0", c.variant);
        ASSERT_TRUE(nvml.load());
        ASSERT_EQ(nvml.nvml_devices().size(), 1u);
        EXPECT_EQ(nvml.nvml_devices()[0].pci_bus_id, c.bus_id);
        nvml.unload();
    }
}

const char* all_readings =
    "device = NVIDIA Fake A | 00000000:01:00.0\n"
    "temperature = 61\nfan = 34\nsm_clock = 1837\nmemory_clock = 7500\npower = 145000\npower_limit = 170000\n"
    "pcie_generation = 4\npcie_width = 16\ndisplay_active = 1\necc_corrected = 5\necc_uncorrected = 6\n"
    "utilization_gpu = 97\nutilization_memory = 88\n";

TEST_F(NvmlTelemetryTest, SnapshotCarriesTheReadings)
{
    // With and without the by-bus-id lookup: the CUDA form of the bus id finds
    // the card that NVML lists with its eight-digit domain.
    for (const char* variant : {"nvml", "nvml-no-bus-lookup"}) {
        SCOPED_TRACE(variant);
        use_fake(all_readings, variant);
        ASSERT_TRUE(nvml.load());
        TelemetrySnapshot snapshot;
        ASSERT_TRUE(nvml.read_snapshot("", "0000:01:00.0", snapshot));
        EXPECT_EQ(describe(snapshot),
                  "found=1 temp=1/61 fan=1/34 sm=1/1837 mem=1/7500 power=1/145000 limit=1/170000 link=1/4/16 "
                  "display=1/1 ecc=1/5,1/6 util=1/97,1/88");
        nvml.unload();
    }
}

TEST_F(NvmlTelemetryTest, PartialReadings)
{
    // Each figure is told read or not on its own: one of a pair that failed
    // is never borrowed from or shown as 0 beside its partner.
    const struct {
        const char* label;
        const char* variant;
        const char* readings;
        const char* expected;
    } cases[] = {
        {"nothing readable", "nvml", "",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 util=0/0,0/0"},
        {"SM clock only", "nvml", "sm_clock = 1837",
         "found=1 temp=0/0 fan=0/0 sm=1/1837 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 "
         "util=0/0,0/0"},
        {"memory clock only", "nvml", "memory_clock = 7000",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=1/7000 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 "
         "util=0/0,0/0"},
        {"corrected ECC only", "nvml", "ecc_corrected = 3",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=1/3,0/0 "
         "util=0/0,0/0"},
        {"uncorrected ECC only", "nvml", "ecc_uncorrected = 2",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,1/2 "
         "util=0/0,0/0"},
        {"power without its limit", "nvml", "power = 120000",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=1/120000 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 "
         "util=0/0,0/0"},
        {"link width missing", "nvml", "pcie_generation = 4",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 util=0/0,0/0"},
        {"link width not exported", "nvml-no-link-width", "pcie_generation = 4\npcie_width = 16",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 util=0/0,0/0"},
        {"one utilisation figure", "nvml", "utilization_gpu = 5",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 util=0/0,0/0"},
        {"display inactive, limit only", "nvml", "display_active = 0\npower_limit = 90000",
         "found=1 temp=0/0 fan=0/0 sm=0/0 mem=0/0 power=0/0 limit=1/90000 link=0/0/0 display=1/0 ecc=0/0,0/0 "
         "util=0/0,0/0"},
        {"temperature read fails", "nvml", "temperature = 50\nfan = 20\nfail = nvmlDeviceGetTemperature 15",
         "found=1 temp=0/0 fan=1/20 sm=0/0 mem=0/0 power=0/0 limit=0/0 link=0/0/0 display=0/0 ecc=0/0,0/0 "
         "util=0/0,0/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        use_fake(std::string("device = A | 00000000:01:00.0\n") + c.readings, c.variant);
        ASSERT_TRUE(nvml.load());
        TelemetrySnapshot snapshot;
        ASSERT_TRUE(nvml.read_snapshot("", "0000:01:00.0", snapshot));
        EXPECT_EQ(describe(snapshot), c.expected);
        auto report = unload_and_report();
        if (std::string(c.variant) == "nvml-no-link-width") {
            EXPECT_EQ(report.count("calls.nvmlDeviceGetCurrPcieLinkGeneration"), 0u) << "link read without width";
        }
    }
}

TEST_F(NvmlTelemetryTest, UnknownBusIdGivesAnEmptySnapshot)
{
    for (const char* variant : {"nvml", "nvml-no-bus-lookup"}) {
        SCOPED_TRACE(variant);
        use_fake(all_readings, variant);
        ASSERT_TRUE(nvml.load());
        TelemetrySnapshot snapshot;
        snapshot.found = true;
        snapshot.temperature_c = 99;
        EXPECT_FALSE(nvml.read_snapshot("", "0000:42:00.0", snapshot));
        EXPECT_EQ(describe(snapshot), describe(TelemetrySnapshot()));
        nvml.unload();
    }
    TelemetrySnapshot snapshot;
    EXPECT_FALSE(nvml.read_snapshot("", "0000:01:00.0", snapshot));  // not loaded
}

TEST_F(NvmlTelemetryTest, EmptyBusIdMatchesNothing)
{
    // A CUDA device whose bus id could not be read must not take the figures
    // of an NVML device whose bus id is empty too, by either lookup.
    for (const char* variant : {"nvml", "nvml-no-bus-lookup"}) {
        SCOPED_TRACE(variant);
        use_fake("device = NVIDIA Fake A | \ntemperature = 40\ndisplay_active = 1\n", variant);
        ASSERT_TRUE(nvml.load());
        ASSERT_EQ(nvml.nvml_devices().at(0).pci_bus_id, "");
        for (const char* bus_id : {"", " \t"}) {
            TelemetrySnapshot snapshot;
            EXPECT_FALSE(nvml.read_snapshot("", bus_id, snapshot));
            EXPECT_EQ(describe(snapshot), describe(TelemetrySnapshot()));
        }
        nvml.unload();
    }
    const struct {
        const char* first;
        const char* second;
        bool same;
    } pairs[] = {
        {"", "", false},
        {" ", "", false},
        {"0000:01:00.0", "", false},
        {"0000:01:00.0", "00000000:01:00.0", true},
        {"0000:01:00.0", "0000:02:00.0", false},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(same_bus_id(p.first, p.second), p.same) << '"' << p.first << "\" \"" << p.second << '"';
        EXPECT_EQ(same_bus_id(p.second, p.first), p.same);
    }
}

TEST_F(NvmlTelemetryTest, FallbackWalkSkipsRecordsWhoseHandleFails)
{
    // Two records with the same location: the first handle fails, the second is used.
    use_fake("device = A | 00000000:01:00.0\ntemperature = 40\n"
             "device = B | 00000000:01:00.0\ntemperature = 70\n"
             "fail = nvmlDeviceGetHandleByIndex 999 3\n",
             "nvml-no-bus-lookup");
    ASSERT_TRUE(nvml.load());
    TelemetrySnapshot snapshot;
    ASSERT_TRUE(nvml.read_snapshot("", "0000:01:00.0", snapshot));
    EXPECT_EQ(snapshot.temperature_c, 70u);
}

TEST(NormaliseBusId, ComparisonForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0000:01:00.0", "0:01:00.0"},
        {"00000000:01:00.0", "0:01:00.0"},
        {"0000:0A:00.0", "0:0a:00.0"},
        {"  0001:02:00.0\r\n", "1:02:00.0"},
        {":01:00.0", "0:01:00.0"},
        {"ABC", "abc"},
        {" \t", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_bus_id(c.first), c.second) << c.first;
}


// The memory health figures as "key=value" pairs, "key=-" for one not read.
std::string describe_health(const MemoryHealth& health)
{
    std::string text;
    for (const NamedHealthFigure& named : health_figures()) {
        const HealthFigure& figure = health.*named.figure;
        text += std::string(text.empty() ? "" : " ") + named.key + "=" +
                (figure.read ? std::to_string(figure.value) : std::string("-"));
    }
    return text;
}

TEST_F(NvmlTelemetryTest, MemoryHealthOfTheCard)
{
    const struct {
        const char* label;
        const char* readings;
        const char* expected;
    } cases[] = {
        {"every figure, pages beyond any room given",
         "retired_pages_single_bit = 2\nretired_pages_double_bit = 1\nretired_pages_pending = 1\n"
         "remapped_rows_corrected = 3\nremapped_rows_uncorrected = 0\nremapped_rows_pending = 1\n"
         "remapped_rows_failure = 0\necc_aggregate_corrected = 40\necc_aggregate_uncorrected = 2\n",
         "retired_pages_single_bit=2 retired_pages_double_bit=1 retired_pages_pending=1 remapped_rows_corrected=3 "
         "remapped_rows_uncorrected=0 remapped_rows_pending=1 remapped_rows_failure=0 ecc_aggregate_corrected=40 "
         "ecc_aggregate_uncorrected=2"},
        {"a card without ECC: session counters only", "ecc_corrected = 5\necc_uncorrected = 6\n",
         "retired_pages_single_bit=- retired_pages_double_bit=- retired_pages_pending=- remapped_rows_corrected=- "
         "remapped_rows_uncorrected=- remapped_rows_pending=- remapped_rows_failure=- ecc_aggregate_corrected=- "
         "ecc_aggregate_uncorrected=-"},
        {"no pages retired; the row remapper unsupported",
         "retired_pages_single_bit = 0\nretired_pages_double_bit = 0\nremapped_rows_corrected = 1\n",
         "retired_pages_single_bit=0 retired_pages_double_bit=0 retired_pages_pending=- remapped_rows_corrected=- "
         "remapped_rows_uncorrected=- remapped_rows_pending=- remapped_rows_failure=- ecc_aggregate_corrected=- "
         "ecc_aggregate_uncorrected=-"},
        {"the page list fails, the rest is read",
         "retired_pages_single_bit = 2\nretired_pages_double_bit = 1\nretired_pages_pending = 0\n"
         "ecc_aggregate_uncorrected = 7\nfail = nvmlDeviceGetRetiredPages 999 every\n",
         "retired_pages_single_bit=- retired_pages_double_bit=- retired_pages_pending=0 remapped_rows_corrected=- "
         "remapped_rows_uncorrected=- remapped_rows_pending=- remapped_rows_failure=- ecc_aggregate_corrected=- "
         "ecc_aggregate_uncorrected=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        use_fake(std::string("device = A | 00000000:01:00.0\n") + c.readings);
        ASSERT_TRUE(nvml.load());
        TelemetrySnapshot snapshot;
        ASSERT_TRUE(nvml.read_snapshot("", "0000:01:00.0", snapshot));
        EXPECT_EQ(describe_health(snapshot.memory_health), c.expected);
        nvml.unload();
    }
}

}  // namespace

// The newer export is used where the driver has it, the older name where it
// has only that; a card that keeps no reasons gives none, not 0.
TEST_F(NvmlTelemetryTest, ClockEventReasonsUnderEitherName)
{
    struct Case {
        const char* variant;
        const char* call;
    } cases[] = {
        {"nvml", "calls.nvmlDeviceGetCurrentClocksEventReasons"},
        {"nvml-throttle-name", "calls.nvmlDeviceGetCurrentClocksThrottleReasons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        use_fake("device = A | 00000000:01:00.0\nclock_event_reasons = 0x44\ndevice = B | 00000000:02:00.0",
                 c.variant);
        ASSERT_TRUE(nvml.load());
        std::uint64_t reasons = 0;
        ASSERT_TRUE(nvml.read_clock_event_reasons("", "0000:01:00.0", reasons));
        EXPECT_EQ(reasons, 0x44u);
        EXPECT_FALSE(nvml.read_clock_event_reasons("", "0000:02:00.0", reasons));
        EXPECT_FALSE(nvml.read_clock_event_reasons("", "0000:03:00.0", reasons));
        EXPECT_EQ(unload_and_report()[c.call], 2u);
    }
}
