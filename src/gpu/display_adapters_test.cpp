#include "gpu/display_adapters.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayAdapter, VendorNames)
{
    // Two ids map to AMD. An id outside the table is printed in upper-case hex, padded to at least
    // four digits: 0x5 becomes 0x0005, while 0xABCDE keeps its five.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x1002, "AMD"},   {0x1022, "AMD"},     {0x10DE, "NVIDIA"},   {0x1234, "QEMU"},
        {0x13B5, "ARM"},   {0x1414, "Microsoft"}, {0x15AD, "VMware"}, {0x1AF4, "Red Hat"},
        {0x5143, "Qualcomm"}, {0x8086, "Intel"}, {0x10B5, "0x10B5"},  {0x5, "0x0005"},
        {0xABCDE, "0xABCDE"},
    };
    for (const auto& c : cases) {
        DisplayAdapter adapter;
        adapter.vendor_id = c.first;
        EXPECT_EQ(adapter.vendor_name(), c.second) << c.first;
    }
}

TEST(DisplayAdapter, NameNormalisation)
{
    // Letters become lower case, runs of spaces shrink to one, the ends are trimmed, and a single
    // parenthesised remark at the very end is dropped. So "(R)" in the middle stays, and of "(a)
    // (b)" only "(b)" goes.
    const std::pair<const char*, const char*> cases[] = {
        {"NVIDIA GeForce RTX 3060 (simulated)", "nvidia geforce rtx 3060"},
        {"  NVIDIA  GeForce   RTX 3060 ", "nvidia geforce rtx 3060"},
        {"Intel(R) UHD Graphics 770", "intel(r) uhd graphics 770"},
        {"Intel(R) UHD Graphics (a) (b)", "intel(r) uhd graphics (a)"},
        {"no open paren)", "no open paren)"},
        {"(only a remark)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_adapter_name(c.first), c.second) << c.first;

    EXPECT_TRUE(adapter_names_match("NVIDIA GeForce RTX 3060 (simulated)", "NVIDIA  GeForce RTX 3060"));
    EXPECT_FALSE(adapter_names_match("NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 3070"));
    // A name that normalises to nothing matches nothing, not even another empty one. Otherwise
    // "(x)" and "(y)", both reduced to an empty text, would pair unrelated cards.
    EXPECT_FALSE(adapter_names_match("", ""));
    EXPECT_FALSE(adapter_names_match("  ", " "));
    EXPECT_FALSE(adapter_names_match("(x)", "(y)"));
}

// Sets no PCI address and no LUID, so adapters built here can be paired by name only.
DisplayAdapter adapter(const char* name, int outputs, bool software = false)
{
    DisplayAdapter a;
    a.name = name;
    a.vendor_id = 0x10DE;
    a.output_count = outputs;
    a.is_software = software;
    return a;
}

TEST(DisplayAdapter, OutputsAndDisplayStateOfDevices)
{
    const std::vector<CudaDevice> devices = {
        {0, "NVIDIA GeForce RTX 3060", "0000:01:00.0", 1},
        {1, "NVIDIA GeForce RTX 3060", "0000:02:00.0", 1},  // same model: same adapter
        {2, "NVIDIA Software Twin", "0000:03:00.0", 1},
        {3, "NVIDIA Unmatched", "0000:04:00.0", 1},
        {4, "NVIDIA Dark Card", "0000:05:00.0", 1},
    };
    // Order matters: both RTX 3060 devices match the second entry once "(desktop)" is dropped, and
    // take its 2 outputs rather than the 0 of the later, exactly named entry. The software adapter
    // is passed over despite its matching name and 3 outputs, which leaves device 2 at -1.
    const std::vector<DisplayAdapter> adapters = {
        adapter("NVIDIA Software Twin", 3, true),
        adapter("NVIDIA GeForce RTX 3060 (desktop)", 2),
        adapter("NVIDIA GeForce RTX 3060", 0),
        adapter("NVIDIA Dark Card", 0),
    };
    const std::int32_t outputs[] = {2, 2, -1, -1, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_outputs(devices, adapters, i), outputs[i]) << i;
    // A position outside the device list gives the same -1 as a device without an adapter.
    EXPECT_EQ(display_outputs(devices, adapters, -1), -1);
    EXPECT_EQ(display_outputs(devices, adapters, 5), -1);

    std::vector<TelemetrySnapshot> telemetry(5);
    // With telemetry that found nothing, the text follows the output count: above 0 is yes, 0 is
    // no, and -1 is unknown.
    const char* without_nvml[] = {"yes", "yes", "unknown", "unknown", "no"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_state_text(devices, telemetry, adapters, i), without_nvml[i]) << i;

    // NVML's answer wins over the adapter match; without `found` it is ignored.
    telemetry[0].found = true;
    // display_active is left at its default here, and the expected "no" overrides the 2 outputs of
    // the matched adapter.
    telemetry[0].has_display_active = true;
    telemetry[3].found = true;
    telemetry[3].has_display_active = true;
    // Device 3 has no adapter, so this "yes" can come from telemetry alone.
    telemetry[3].display_active = true;
    telemetry[4].has_display_active = true;
    telemetry[4].display_active = true;
    // Devices 1 and 2 keep their adapter-based answers. Device 4 stays at "no" because its entry
    // claims an active display without being found.
    const char* with_nvml[] = {"no", "yes", "unknown", "yes", "no"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_state_text(devices, telemetry, adapters, i), with_nvml[i]) << i;
    EXPECT_EQ(display_state_text(devices, telemetry, adapters, 9), "unknown");
}

}  // namespace
