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
    // The largest device and function numbers allowed, so a limit set one too low would fail here.
    PciAddress address;
    ASSERT_TRUE(parse_pci_address("0001:0A:1f.7", address));
    EXPECT_EQ(address, (PciAddress{1, 0x0A, 0x1F, 7}));
}

TEST(PciAddress, RefusesWhatIsNoAddress)
{
    // The split is at the last dot, so "0000:41:00.0.1" leaves "00.0" as its device field, which
    // is longer than two digits. "41.00.0" leaves one field where two or three are needed.
    for (const char* text : {"", "1", "0000:41:00", "41.00.0", "0000:41:20.0", "0000:41:00.8", "000000000:41:00.0",
                             "0000:141:00.0", "0000:4g:00.0", "0000:41:00.0.1", "a:b:c:d.0", "0000::00.0"}) {
        PciAddress address;
        EXPECT_FALSE(parse_pci_address(text, address)) << text;
    }
}

TEST(PciAddress, ParsesTheDriversFormsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool parses;
        PciAddress expected;
    };
    const Case cases[] = {
        {"0000:01:00.0", true, {0, 1, 0, 0}},
        {"00000000:01:00.0", true, {0, 1, 0, 0}},  // NVML's eight-digit domain
        {"0001:A1:1f.7", true, {1, 0xA1, 0x1F, 7}},
        {" 0000:0b:00.1\n", true, {0, 0x0B, 0, 1}},
        {"01:00.0", true, {0, 1, 0, 0}},  // no domain: domain 0
        {"", false, {}},
        {"device", false, {}},
        {"simple-framebuffer.0", false, {}},
        {"0000:01:00", false, {}},
        {"0000:01:20.0", false, {}},  // device numbers end at 1f
        {"0000:01:00.8", false, {}},  // function numbers end at 7
        {"0000:001:00.0", false, {}},
        {"000000000:01:00.0", false, {}},
        {"0000:01:00.0x", false, {}},
        {"-000:01:00.0", false, {}},
        {"0000::00.0", false, {}},
    };
    for (const Case& c : cases) {
        // Starts from values that no row expects, so that a partly stored result of a refused text
        // would show, as would a domain not set to 0 when the text has none.
        PciAddress address{9, 9, 9, 9};
        EXPECT_EQ(parse_pci_address(c.text, address), c.parses) << c.text;
        if (c.parses) {
            EXPECT_TRUE(address == c.expected) << c.text;
        } else {
            EXPECT_TRUE(address == (PciAddress{9, 9, 9, 9})) << c.text;
        }
    }
}

TEST(CheckedBusId, KeepsTheDriversSpellingOrNothing)
{
    const struct {
        const char* reported;
        const char* kept;
    } cases[] = {
        {"0000:01:00.0", "0000:01:00.0"},
        {"00000000:0A:00.0 ", "00000000:0A:00.0"},
        {"0000:01:00.0|RESULT|PASS", ""},
        {"0000:01:00.0\nRESULT|PASS", ""},
        {"../../etc/x", ""},
        {"0000:01:00.0/../x", ""},
        {"\x1B]0;t\x07", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(checked_bus_id(c.reported), c.kept) << c.reported;
}
