#include "gpu/pci_address.h"

#include <gtest/gtest.h>

TEST(PciAddress, TheUsualSpellingsMeanTheSameCard)
{
    const PciAddress card{0, 0x41, 0, 0};
    for (const char* text : {"0000:41:00.0", "00000000:41:00.0", "41:00.0", "0:41:0.0", " 0000:41:00.0\n"}) {
        PciAddress address;
        ASSERT_TRUE(parse_pci_address(text, address)) << text;
        EXPECT_EQ(address, card) << text;
    }
    PciAddress address;
    ASSERT_TRUE(parse_pci_address("0001:0A:1f.7", address));
    EXPECT_EQ(address, (PciAddress{1, 0x0A, 0x1F, 7}));
}

TEST(PciAddress, RefusesWhatIsNoAddress)
{
    for (const char* text : {"", "1", "0000:41:00", "41.00.0", "0000:41:20.0", "0000:41:00.8", "000000000:41:00.0",
                             "0000:141:00.0", "0000:4g:00.0", "0000:41:00.0.1", "a:b:c:d.0", "0000::00.0"}) {
        PciAddress address;
        EXPECT_FALSE(parse_pci_address(text, address)) << text;
    }
}
