// Step 2 on a Linux bench read from a sysfs fixture tree: NVML knows the
// cards but not their display state, so the DRM cards decide it.
#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "gpu/cuda/fake_cuda_fixture.h"
#include "gpu/system/sysfs_fixture.h"
#include "wizard/wizard_session.h"

namespace {

class SysfsBench : public ::testing::Test {
protected:
    SysfsBench() : files(current_test_folder_name())
    {
        tree.put("pci.ids",
                 "10de  NVIDIA Corporation\n"
                 "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
                 "8086  Intel Corporation\n"
                 "\t4680  AlderLake-S GT1\n");
        add_card(0, "0000:00:02.0", "0x8086", "0x4680", "disconnected");
        add_card(1, "0000:01:00.0", "0x10de", "0x2504", "connected");     // the desktop's card
        add_card(2, "0000:0a:00.0", "0x10de", "0x2504", "disconnected");  // the same model, under repair
    }

    // A DRM card whose device link leads to its PCI device, with one connector.
    void add_card(int number, const std::string& address, const std::string& vendor, const std::string& device,
                  const std::string& monitor)
    {
        const std::string pci = "devices/pci0000:00/" + address;
        tree.put(pci + "/vendor", vendor + "\n");
        tree.put(pci + "/device", device + "\n");
        const std::string card = "class/drm/card" + std::to_string(number);
        tree.link_folder(card + "/device", pci);
        tree.put(card + "-DP-1/status", monitor + "\n");
    }

    SysfsTree tree;
    FakeDriverFiles files;  // outlives the session, which unloads the fakes
};

TEST_F(SysfsBench, TheCardWithTheMonitorIsShownAsDrivingADisplayAndWarned)
{
    files.configure_cuda("device = NVIDIA GeForce RTX 3060 | 0000:01:00.0 | 12884901888 | 12348030976\n"
                         "device = NVIDIA GeForce RTX 3060 | 0000:0A:00.0 | 12884901888 | 12348030976\n");
    files.configure_nvml("device = NVIDIA GeForce RTX 3060 | 00000000:01:00.0\ntemperature = 50\n"
                         "device = NVIDIA GeForce RTX 3060 | 00000000:0A:00.0\ntemperature = 40\n");
    std::string text;
    {
        WizardSession session{false};
        session.cuda.use_library_at(fake_library_path("cuda"));
        session.nvml.use_library_paths(fake_library_path("nvml"), "");
        session.adapter_source = tree.source;
        // GPU 0, Enter at the warning; input ends and Enter takes the twin.
        ConsoleCapture console("1\n\n");
        ASSERT_TRUE(session.check_environment());
        EXPECT_EQ(session.select_gpu(), 1);
        text = console.text();
    }
    EXPECT_NE(text.find("   1    NVIDIA     0 B            1         NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash "
                        "Rate]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  0    0000:01:00.0     12.00 GiB   yes      50 C"), std::string::npos) << text;
    EXPECT_NE(text.find("* 1    0000:0A:00.0     12.00 GiB   no       40 C"), std::string::npos) << text;
    EXPECT_NE(text.find("  WARNING: this GPU is driving a display right now.\n"), std::string::npos);
    EXPECT_EQ(text.find("WARNING"), text.rfind("WARNING"));
    EXPECT_EQ(text.find("CAUTION"), std::string::npos);
    const auto report = files.cuda_report();
    EXPECT_EQ(report.at("live_contexts"), 0u);
}

}  // namespace
