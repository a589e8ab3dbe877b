#include "gpu/system/display_adapters.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayAdapter, VendorNames)
{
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
    EXPECT_FALSE(adapter_names_match("", ""));
    EXPECT_FALSE(adapter_names_match("  ", " "));
    EXPECT_FALSE(adapter_names_match("(x)", "(y)"));
}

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
    const std::vector<DisplayAdapter> adapters = {
        adapter("NVIDIA Software Twin", 3, true),
        adapter("NVIDIA GeForce RTX 3060 (desktop)", 2),
        adapter("NVIDIA GeForce RTX 3060", 0),
        adapter("NVIDIA Dark Card", 0),
    };
    const std::int32_t outputs[] = {2, 2, -1, -1, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_outputs(devices, adapters, i), outputs[i]) << i;
    EXPECT_EQ(display_outputs(devices, adapters, -1), -1);
    EXPECT_EQ(display_outputs(devices, adapters, 5), -1);

    std::vector<TelemetrySnapshot> telemetry(5);
    const char* without_nvml[] = {"yes", "yes", "unknown", "unknown", "no"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_state_text(devices, telemetry, adapters, i), without_nvml[i]) << i;

    // NVML's answer wins over the adapter match; without `found` it is ignored.
    telemetry[0].found = true;
    telemetry[0].has_display_active = true;
    telemetry[3].found = true;
    telemetry[3].has_display_active = true;
    telemetry[3].display_active = true;
    telemetry[4].has_display_active = true;
    telemetry[4].display_active = true;
    const char* with_nvml[] = {"no", "yes", "unknown", "yes", "no"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_state_text(devices, telemetry, adapters, i), with_nvml[i]) << i;
    EXPECT_EQ(display_state_text(devices, telemetry, adapters, 9), "unknown");
}

DisplayAdapter placed(const char* name, int outputs, const char* bus_id, bool has_luid = false, std::uint64_t luid = 0)
{
    DisplayAdapter a = adapter(name, outputs);
    a.pci_bus_id = bus_id;
    a.has_luid = has_luid;
    a.luid = luid;
    return a;
}

CudaDevice device_at(const char* name, const char* bus_id, bool has_luid = false, std::uint64_t luid = 0)
{
    CudaDevice d;
    d.name = name;
    d.pci_bus_id = bus_id;
    d.has_luid = has_luid;
    d.luid = luid;
    return d;
}

TEST(DisplayAdapter, DevicesArePairedByWhereTheySitBeforeTheirNames)
{
    // A Linux bench: sysfs names come from pci.ids, not from the driver, and
    // the card under repair is the same model as the one driving the monitor.
    const std::vector<DisplayAdapter> linux_adapters = {
        placed("Intel Corporation AlderLake-S GT1", 0, "0000:00:02.0"),
        placed("NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]", 1, "0000:01:00.0"),
        placed("NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]", 0, "0000:0a:00.0"),
        placed("NVIDIA GeForce RTX 3090", 2, ""),  // no address: its name may still pair it
        placed("NVIDIA GeForce RTX 3090", 5, "0000:0c:00.0"),
    };
    // A Windows bench: DXGI names both cards alike; only the LUIDs differ.
    std::vector<DisplayAdapter> windows_adapters = {
        placed("Microsoft Basic Render Driver", 0, "", true, 0x3f0),
        placed("NVIDIA GeForce RTX 3060", 1, "", true, 0x0000000100000d2aULL),
        placed("NVIDIA GeForce RTX 3060", 0, "", true, 0x0000000100000e55ULL),
    };
    windows_adapters[0].is_software = true;

    struct Case {
        const char* what;
        CudaDevice device;
        const std::vector<DisplayAdapter>* adapters;
        std::int32_t outputs;
    };
    const Case cases[] = {
        {"Linux: same address, other name", device_at("NVIDIA GeForce RTX 3060", "0000:01:00.0"), &linux_adapters, 1},
        {"Linux: the twin without a monitor", device_at("NVIDIA GeForce RTX 3060", "0000:0A:00.0"), &linux_adapters, 0},
        {"Linux: eight-digit domain", device_at("NVIDIA GeForce RTX 3060", "00000000:0a:00.0"), &linux_adapters, 0},
        {"Linux: no address of its own, name", device_at("NVIDIA GeForce RTX 3090", ""), &linux_adapters, 2},
        {"Linux: address beats the name", device_at("NVIDIA GeForce RTX 3090", "0000:0c:00.0"), &linux_adapters, 5},
        {"Linux: no DRM card at its address", device_at("NVIDIA GeForce RTX 3060", "0000:0b:00.0"), &linux_adapters,
         -1},
        {"Windows: LUID of the desktop card", device_at("NVIDIA GeForce RTX 3060", "0000:01:00.0", true, 0x0000000100000d2aULL),
         &windows_adapters, 1},
        {"Windows: LUID of the twin", device_at("NVIDIA GeForce RTX 3060", "0000:02:00.0", true, 0x0000000100000e55ULL),
         &windows_adapters, 0},
        {"Windows: a LUID DXGI does not list", device_at("NVIDIA GeForce RTX 3060", "0000:03:00.0", true, 0x77),
         &windows_adapters, -1},
        {"Windows: software adapter's LUID", device_at("NVIDIA GeForce RTX 3060", "0000:03:00.0", true, 0x3f0),
         &windows_adapters, -1},
        {"Windows: no LUID from the driver, name", device_at("NVIDIA GeForce RTX 3060", "0000:02:00.0"),
         &windows_adapters, 1},
    };
    for (const Case& c : cases) {
        const std::vector<CudaDevice> devices = {c.device};
        EXPECT_EQ(display_outputs(devices, *c.adapters, 0), c.outputs) << c.what;
    }
}

}  // namespace
