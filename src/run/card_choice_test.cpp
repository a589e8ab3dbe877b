#include "run/card_choice.h"

#include <gtest/gtest.h>

TEST(FindGpu, ByIndexOrByBusIdInAnySpelling)
{
    std::vector<CudaDevice> devices(3);
    devices[0].pci_bus_id = "0000:01:00.0";
    devices[1].pci_bus_id = "0000:41:00.0";
    devices[2].pci_bus_id = "";  // the driver gave none
    const struct {
        const char* wanted;
        int index;
    } cases[] = {
        {"0", 0}, {"2", 2}, {"3", -1}, {"41:00.0", 1}, {"00000000:41:00.0", 1}, {"0000:01:00.0", 0},
        {"0001:41:00.0", -1},  // another domain
        {"0000:02:00.0", -1}, {"", -1}, {"one", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(find_gpu(devices, c.wanted), c.index) << c.wanted;
}
