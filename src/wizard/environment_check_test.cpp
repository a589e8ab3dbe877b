/*
 * Checks the text of the adapter table character by character, using made-up adapters in place of
 * real hardware. Each test builds a list, has the session print it into a captured console and
 * compares the result, so a change in column widths or wording shows up here.
 */
#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "wizard/wizard_session.h"

namespace {

DisplayAdapter adapter(const char* name, std::uint32_t vendor, int monitors, bool software = false)
{
    DisplayAdapter a;
    a.name = name;
    a.vendor_id = vendor;
    a.output_count = monitors;
    a.is_software = software;
    // Exactly 1 GiB, which the table shows as "1.00 GiB".
    a.dedicated_video_memory = 1024ULL * 1024 * 1024;
    return a;
}

// Sets the adapters directly and never runs the environment check, so no driver or real adapter is
// touched.
std::string table_of(const std::vector<DisplayAdapter>& adapters)
{
    WizardSession session{false};
    session.adapters = adapters;
    ConsoleCapture console;
    session.print_adapter_table();
    return console.text();
}

TEST(AdapterTable, NoAdaptersIsOneLine)
{
    EXPECT_EQ(table_of({}), "  Display adapters ........ none reported\n");
}

TEST(AdapterTable, RowsFromZeroAndTheFirstAdapterWithMonitorsIsTheDesktop)
{
    // The software renderer has the most outputs and comes first, yet must not become the desktop.
    // Card B wins over Card C by order. The ID 0x10B5 has no vendor name, so its number is shown.
    const std::string text = table_of({
        adapter("Software with outputs", 0x10DE, 3, true),
        adapter("Card A", 0x10B5, 0),
        adapter("Card B", 0x10DE, 2),
        adapter("Card C", 0x1002, 1),
    });
    EXPECT_EQ(text,
              "  Display adapters on this system:\n"
              "   #    Vendor     Dedicated VRAM Monitors  Name\n"
              "   ---- ---------- -------------- --------- -------------------------------\n"
              "   0    NVIDIA     1.00 GiB       3         Software with outputs  (software renderer)\n"
              "   1    0x10B5     1.00 GiB       0         Card A\n"
              "   2    NVIDIA     1.00 GiB       2         Card B\n"
              "   3    AMD        1.00 GiB       1         Card C\n"
              "\n"
              "  Desktop output is on: Card B\n"
              "  For a bench test the card under test is normally the one showing 0 monitors.\n");
}

TEST(AdapterTable, NoMonitorAnywhere)
{
    // A single card with 0 monitors leaves no desktop candidate.
    const std::string text = table_of({adapter("Card A", 0x8086, 0)});
    EXPECT_NE(text.find("\n  No monitor is reported on any local adapter.\n"), std::string::npos);
    EXPECT_EQ(text.find("Desktop output is on"), std::string::npos);
}

}  // namespace
