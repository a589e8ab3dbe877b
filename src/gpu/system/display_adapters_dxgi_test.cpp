// DXGI's own answer. Run under Wine with a display (xvfb-run) it lists Wine's
// adapter with its monitor; without one, factory creation is refused.
// ORVALEN_EXPECT_DISPLAY=1 or 0 says which of the two the run must see.
#include "gpu/system/display_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DxgiAdapters, ListsTheSystemAdapters)
{
    const char* expect = std::getenv("ORVALEN_EXPECT_DISPLAY");
    std::vector<DisplayAdapter> adapters(3);
    std::string error;
    bool listed = enumerate_adapters(adapters, error);
    if (expect != nullptr && std::string(expect) == "0") {
        EXPECT_FALSE(listed);
        EXPECT_EQ(error, "CreateDXGIFactory1 failed (0x887A0004)");
        EXPECT_TRUE(adapters.empty());
        return;
    }
    if (expect == nullptr && !listed) {
        // No expectation given: a refusal must still be worded as one line.
        EXPECT_EQ(error.compare(0, 29, "CreateDXGIFactory1 failed (0x"), 0) << error;
        EXPECT_TRUE(adapters.empty());
        return;
    }
    ASSERT_TRUE(listed) << error;
    ASSERT_FALSE(adapters.empty());
    int with_monitor = 0;
    for (const DisplayAdapter& adapter : adapters) {
        EXPECT_FALSE(adapter.name.empty());
        if (adapter.is_software) {
            EXPECT_EQ(adapter.output_count, 0);
        }
        if (!adapter.is_software && adapter.output_count > 0) ++with_monitor;
    }
    EXPECT_GE(with_monitor, 1) << "no adapter drives a monitor";
}

}  // namespace
