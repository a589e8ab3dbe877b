#include <gtest/gtest.h>

#include <fstream>

#include "gpu/card_identity.h"
#include "gpu/device_uuid.h"
#include "gpu/cuda/fake_cuda_fixture.h"
#include "gpu/nvml/nvml_telemetry.h"

namespace {

class NvmlIdentityTest : public ::testing::Test {
protected:
    NvmlIdentityTest() : files(current_test_folder_name()) {}

    void load(const std::string& settings)
    {
        files.configure_nvml(settings);
        nvml.use_library_paths(fake_library_path("nvml"), "");
        ASSERT_TRUE(nvml.load());
    }

    void TearDown() override
    {
        nvml.unload();
        auto report = files.nvml_report();
        if (!report.empty()) {
            EXPECT_EQ(report["initialised"], 0u) << "NVML was not shut down";
        }
    }

    FakeDriverFiles files;
    NvmlTelemetry nvml;
};

const char* const uuid_a = "GPU-aaaaaaaa-0000-1111-2222-333333333333";
const char* const uuid_b = "GPU-bbbbbbbb-0000-1111-2222-333333333333";

// Card A sits at 01:00.0 and runs at 40 C under a power cap, card B at
// 0A:00.0 and 70 C in a thermal slowdown.
std::string two_cards(const std::string& extra_for_a = "")
{
    return std::string("device = NVIDIA Fake A | 00000000:01:00.0\ntemperature = 40\nclock_event_reasons = 0x4\n") +
           "uuid = " + uuid_a + "\n" + extra_for_a +
           "device = NVIDIA Fake B | 00000000:0A:00.0\ntemperature = 70\nclock_event_reasons = 0x40\nuuid = " +
           uuid_b + "\n";
}

TEST_F(NvmlIdentityTest, TheUuidPairsTheCardWhereTheBusIdWouldNot)
{
    load(two_cards());
    const struct {
        const char* label;
        std::string cuda_uuid;
        const char* cuda_bus_id;
        bool found;
        unsigned temperature;
        std::uint64_t reasons;
    } cases[] = {
        // CUDA places card B where NVML has card A (a rewritten bus id): the UUID wins.
        {"uuid over bus id", uuid_b, "0000:01:00.0", true, 70, 0x40},
        {"uuid in capitals, no bus id", "GPU-BBBBBBBB-0000-1111-2222-333333333333", "", true, 70, 0x40},
        {"no uuid: the bus id", "", "0000:0a:00.0", true, 70, 0x40},
        {"unknown uuid: the bus id", "GPU-cccccccc-0000-1111-2222-333333333333", "0000:01:00.0", true, 40, 0x4},
        {"neither", "GPU-cccccccc-0000-1111-2222-333333333333", "0000:02:00.0", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TelemetrySnapshot snapshot;
        EXPECT_EQ(nvml.read_snapshot(c.cuda_uuid, c.cuda_bus_id, snapshot), c.found);
        EXPECT_EQ(snapshot.temperature_c, c.temperature);
        std::uint64_t reasons = 0;
        EXPECT_EQ(nvml.read_clock_event_reasons(c.cuda_uuid, c.cuda_bus_id, reasons), c.found);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// CUDA places card B at 01:00.0, where NVML has card A. Once B is lost, the
// lost check names B, and no look at B falls back to the card at its bus id.
TEST_F(NvmlIdentityTest, ALostCardIsFoundByItsUuidAndNoOtherCardStandsInForIt)
{
    const std::string marker = files.folder() + "/gpu_lost.marker";
    load(two_cards() + "lost_marker = " + marker + "\n");
    {
        std::ofstream lost(marker);
        lost << "0000:01:00.0\nbbbbbbbb000011112222333333333333";
    }
    EXPECT_TRUE(nvml.gpu_is_lost(uuid_b, "0000:01:00.0"));
    EXPECT_FALSE(nvml.gpu_is_lost(uuid_a, "0000:0a:00.0"));
    // Without a UUID the bus id is all there is, and NVML's card there answers.
    EXPECT_FALSE(nvml.gpu_is_lost("", "0000:01:00.0"));

    nvmlReturn_t lookup = NVML_SUCCESS;
    EXPECT_EQ(nvml.find_device(uuid_b, "0000:01:00.0", &lookup), nullptr);
    EXPECT_EQ(lookup, NVML_ERROR_GPU_IS_LOST);
    TelemetrySnapshot snapshot;
    EXPECT_FALSE(nvml.read_snapshot(uuid_b, "0000:01:00.0", snapshot));
    EXPECT_FALSE(snapshot.found);
}

TEST_F(NvmlIdentityTest, TheCardsIdentityAndWhatKindOfDeviceCudaSees)
{
    const struct {
        const char* label;
        std::string settings_for_a;
        std::string cuda_uuid;
        DeviceIdentity expected;
    } cases[] = {
        {"whole card", "serial = 1324021012345\nvbios = 94.02.42.00.A1\npart_number = 900-2G133-0010-000\n",
         uuid_a, {uuid_a, "1324021012345", "94.02.42.00.A1", "900-2G133-0010-000", "", ""}},
        {"NVML tells no more than the UUID", "", uuid_a, {uuid_a, "", "", "", "", ""}},
        // With MIG on, CUDA's device is an instance with a UUID of its own.
        {"MIG instance", "mig_mode = 1\n", "GPU-12345678-9abc-def0-1234-56789abcdef0",
         {uuid_a, "", "", "", "MIG instance", "MIG-12345678-9abc-def0-1234-56789abcdef0"}},
        {"MIG on, the card itself", "mig_mode = 1\n", uuid_a, {uuid_a, "", "", "", "", ""}},
        {"MIG off", "mig_mode = 0\n", "GPU-12345678-9abc-def0-1234-56789abcdef0", {uuid_a, "", "", "", "", ""}},
        {"virtual GPU", "virtualization_mode = 2\n", uuid_a, {uuid_a, "", "", "", "virtual GPU", ""}},
        {"passthrough is the card itself", "virtualization_mode = 1\n", uuid_a, {uuid_a, "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nvml.unload();
        load(two_cards(c.settings_for_a));
        TelemetrySnapshot snapshot;
        ASSERT_TRUE(nvml.read_snapshot(c.cuda_uuid, "0000:01:00.0", snapshot));
        const DeviceIdentity& got = snapshot.identity;
        EXPECT_EQ(got.uuid, c.expected.uuid);
        EXPECT_EQ(got.serial, c.expected.serial);
        EXPECT_EQ(got.vbios_version, c.expected.vbios_version);
        EXPECT_EQ(got.board_part_number, c.expected.board_part_number);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.instance_uuid, c.expected.instance_uuid);
    }
}

TEST(CardIdentity, CudasUuidStandsInWhereNvmlGaveNone)
{
    CudaDevice device;
    device.uuid = uuid_a;
    TelemetrySnapshot without_nvml;
    EXPECT_EQ(card_identity(device, without_nvml).uuid, uuid_a);

    TelemetrySnapshot mig;
    mig.identity.kind = "MIG instance";
    mig.identity.instance_uuid = "MIG-12345678-9abc-def0-1234-56789abcdef0";
    EXPECT_EQ(card_identity(device, mig).uuid, "") << "an instance's UUID is not its card's";
}

}  // namespace
