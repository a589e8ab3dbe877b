// Display adapters read from a sysfs fixture tree.
#include "gpu/system/display_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gpu/system/sysfs_fixture.h"

namespace {

namespace fs = std::filesystem;

class SysfsAdapters : public ::testing::Test {
protected:
    void put(const std::string& path, const std::string& text) { tree.put(path, text); }

    SysfsTree tree;
    const fs::path& root = tree.root;
    platform::DisplayAdapterSource& source = tree.source;
};

TEST_F(SysfsAdapters, CardsWithNamesMemoryAndMonitors)
{
    put("pci.ids",
        "# comment\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n"
        "10de  NVIDIA Corporation\n"
        "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
        "8086  Intel Corporation\n"
        "C 03  Display controller\n"
        "\t00  VGA compatible controller\n");
    // card10 sorts after card2; render nodes and connectors are no adapters.
    put("class/drm/card2/device/vendor", "0x10de\n");
    put("class/drm/card2/device/device", "0x2504\n");
    put("class/drm/card2-DP-1/status", "connected\n");
    put("class/drm/card2-DP-2/status", "connected\n");
    put("class/drm/card2-HDMI-A-1/status", "disconnected\n");
    put("class/drm/card10/device/vendor", "0x1002\n");
    put("class/drm/card10/device/device", "0x73bf\n");
    put("class/drm/card10/device/mem_info_vram_total", "17163091968\n");
    put("class/drm/card10-DP-3/status", "disconnected\n");
    put("class/drm/card11/device/vendor", "0x8086\n");
    put("class/drm/card11/device/device", "0x4680\n");
    put("class/drm/renderD128/device/vendor", "0x10de\n");
    put("class/drm/version", "drm 1.1.0\n");

    std::vector<DisplayAdapter> adapters(1);
    std::string error = "untouched";
    ASSERT_TRUE(enumerate_adapters(source, adapters, error)) << error;
    ASSERT_EQ(adapters.size(), 3u);

    EXPECT_EQ(adapters[0].name, "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]");
    EXPECT_EQ(adapters[0].vendor_id, 0x10DEu);
    EXPECT_EQ(adapters[0].device_id, 0x2504u);
    EXPECT_EQ(adapters[0].dedicated_video_memory, 0u);  // NVIDIA's driver does not tell
    EXPECT_EQ(adapters[0].output_count, 2);
    EXPECT_FALSE(adapters[0].is_software);

    EXPECT_EQ(adapters[1].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_EQ(adapters[1].dedicated_video_memory, 17163091968u);
    EXPECT_EQ(adapters[1].output_count, 0);

    // Vendor known to the database, device not: the vendor table and the id.
    EXPECT_EQ(adapters[2].name, "Intel device 0x4680");
    EXPECT_EQ(adapters[2].vendor_name(), "Intel");
}

TEST_F(SysfsAdapters, OddEntriesAndNumbers)
{
    // As the kernel lays it out: class/drm/cardN/device links to the PCI device.
    put("devices/pci0000:00/0000:01:00.0/vendor", "0x10de\n");
    put("devices/pci0000:00/0000:01:00.0/device", "0x2504\n");
    tree.link_folder("class/drm/card0/device", "devices/pci0000:00/0000:01:00.0");
    // A display without a PCI vendor is named after its driver.
    fs::create_directories(root / "bus/platform/drivers/simple-framebuffer");
    tree.link_folder("class/drm/card1/device/driver", "bus/platform/drivers/simple-framebuffer");
    // No folder: a stray file and a link that loops.
    put("class/drm/card2", "not a card\n");
    fs::create_symlink(root / "class/drm/card3", root / "class/drm/card3");
    // Numbers a broken driver may leave: a sign, junk, one past 2^64 - 1.
    const char* memory[] = {"-1\n", "12abc\n", "18446744073709551616\n", " 42\n", "0x10\n"};
    for (int i = 0; i < 5; ++i) {
        const std::string card = "class/drm/card" + std::to_string(4 + i) + "/device/";
        put(card + "vendor", i == 0 ? "-0x1002\n" : "0x1002\n");
        put(card + "device", "0x73bf\n");
        put(card + "mem_info_vram_total", memory[i]);
    }
    put("class/drm/card9/device/vendor", "0x1002\n");
    put("class/drm/card9/device/mem_info_vram_total", "17163091968\n");

    std::vector<DisplayAdapter> adapters;
    std::string error;
    ASSERT_TRUE(enumerate_adapters(source, adapters, error)) << error;
    ASSERT_EQ(adapters.size(), 8u);
    EXPECT_EQ(adapters[0].name, "NVIDIA device 0x2504");
    EXPECT_EQ(adapters[0].pci_bus_id, "0000:01:00.0");
    EXPECT_EQ(adapters[1].name, "simple-framebuffer");
    EXPECT_EQ(adapters[1].vendor_id, 0u);
    // A signed vendor id is no vendor id; the card has no driver link either.
    EXPECT_EQ(adapters[2].vendor_id, 0u);
    EXPECT_EQ(adapters[2].name, "card4");
    for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(adapters[i].dedicated_video_memory, 0u) << i;
    EXPECT_EQ(adapters[3].name, "AMD device 0x73BF");
    EXPECT_EQ(adapters[7].dedicated_video_memory, 17163091968u);
}

TEST_F(SysfsAdapters, NoDatabaseNamesByVendorAndDevice)
{
    source.pci_id_databases = {(root / "missing.ids").string()};
    put("class/drm/card0/device/vendor", "0x10de\n");
    put("class/drm/card0/device/device", "0x2782\n");
    std::vector<DisplayAdapter> adapters;
    std::string error;
    ASSERT_TRUE(enumerate_adapters(source, adapters, error)) << error;
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "NVIDIA device 0x2782");
}

TEST_F(SysfsAdapters, EmptyDrmClassIsAnEmptyList)
{
    fs::create_directories(root / "class" / "drm");
    std::vector<DisplayAdapter> adapters(2);
    std::string error;
    EXPECT_TRUE(enumerate_adapters(source, adapters, error));
    EXPECT_TRUE(adapters.empty());
}

TEST_F(SysfsAdapters, MissingDrmClassFailsWithOneLine)
{
    std::vector<DisplayAdapter> adapters(2);
    std::string error;
    EXPECT_FALSE(enumerate_adapters(source, adapters, error));
    EXPECT_TRUE(adapters.empty());
    EXPECT_EQ(error, (root / "class" / "drm").string() + " could not be read (no DRM display driver is loaded)");
}

}  // namespace
