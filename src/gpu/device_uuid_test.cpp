/*
 * Checks how sixteen bytes are spelled and which UUID texts count as equal, with prefixes, case,
 * dashes, length and bad characters varied against one card.
 */
#include "gpu/device_uuid.h"

#include <gtest/gtest.h>

TEST(DeviceUuid, SpelledAsNvmlSpellsIt)
{
    const unsigned char bytes[16] = {0x4f, 0x1d, 0x5c, 0x3a, 0x0b, 0x6e, 0x2d, 0x7f,
                                     0x8a, 0x9b, 0x0c, 0x1d, 0x2e, 0x3f, 0x4a, 0xff};
    // 0x0b and 0x0c must keep their leading zero, and 0xff must come out as exactly two digits.
    EXPECT_EQ(format_gpu_uuid(bytes), "GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4aff");
}

TEST(DeviceUuid, SameBytesWhateverThePrefixOrCase)
{
    const std::string card = "GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4aff";
    const struct {
        const char* other;
        bool same;
    } cases[] = {
        {"GPU-4F1D5C3A-0B6E-2D7F-8A9B-0C1D2E3F4AFF", true},
        {"MIG-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4aff", true},  // the same bytes under CUDA's v2 UUID
        {"4f1d5c3a0b6e2d7f8a9b0c1d2e3f4aff", true},
        {"GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4afe", false},
        {"GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4a", false},    // too short
        {"GPU-4f1d5c3a-0b6e-2d7f-8a9b-0c1d2e3f4affx", false},  // not hex
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_uuid(card, c.other), c.same) << c.other;
        // Compared both ways round because same_uuid tests only its first argument for emptiness.
        EXPECT_EQ(same_uuid(c.other, card), c.same) << c.other;
    }
    EXPECT_FALSE(same_uuid("", ""));  // two unknown UUIDs name no card
}
