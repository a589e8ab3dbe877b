/*
 * Pins down the exact text of the formatting helpers, mostly through tables of input and expected
 * output. The rows sit on both sides of each switch of unit, shape or buffer, where a changed
 * comparison or rounding step would show first. Timestamps are checked by shape alone, because
 * they read the real clock.
 */
#include "console/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FormatBytes, UnitsAndRounding)
{
    // The largest value rounds to 2^64 when it becomes a double, and 2^64 / 2^40 is exactly
    // 16777216 TiB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1024.00 KiB"},  // 1023.999 KiB: only the printing rounds up
        {1048576, "1.00 MiB"},
        {268435456, "256.00 MiB"},
        {1ull << 50, "1024.00 TiB"},  // no unit beyond TiB
        {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatRate, NoRateAndTruncation)
{
    // A rate of 0.5 is positive and so passes the "--" test, then loses its fraction and shows as
    // "0 B/s". Likewise 1536.9 is cut to 1536.
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0.0, "--"},
        {-5.0, "--"},
        {std::nan(""), "--"},
        {0.5, "0 B/s"},
        {1536.9, "1.50 KiB/s"},
        {11.84 * 1024 * 1024 * 1024, "11.84 GiB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rate(c.rate), c.text) << c.rate;
    // The rate is capped at 1.8e19, and 1.8e19 / 2^40 gives this number.
    EXPECT_EQ(format_rate(1e300), "16370904.63 TiB/s");  // saturates instead of overflowing
}

TEST(FormatDuration, ThreeShapes)
{
    // 9.996 and 59.96 keep the shape of their unrounded value, 125.5 rounds up to 126 seconds, and
    // an hour stays in minutes.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-3, "0.00 s"},   {3.25, "3.25 s"},  {9.996, "10.00 s"},  {42.0, "42.0 s"},
        {59.96, "60.0 s"}, {60, "1 m 00 s"}, {125.5, "2 m 06 s"}, {3600, "60 m 00 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(FormatHex, FixedWidthUpperCase)
{
    EXPECT_EQ(format_hex32(0xAAAAAAAAu), "0xAAAAAAAA");
    EXPECT_EQ(format_hex32(5), "0x00000005");
    EXPECT_EQ(format_hex64(0), "0x0000000000000000");
    EXPECT_EQ(format_hex64(0xDEADBEEFull), "0x00000000DEADBEEF");
    EXPECT_EQ(format_hex64(~0ull), "0xFFFFFFFFFFFFFFFF");
}

TEST(FormatText, ResultsOfAnyLength)
{
    EXPECT_EQ(format_text("%s", ""), "");
    EXPECT_EQ(format_text("%d-%s", 7, "x"), "7-x");
    const std::string long_text(5000, 'q');
    EXPECT_EQ(format_text("%s", long_text.c_str()), long_text);
    // 1023 characters and the NUL just fill the internal buffer of 1024; one more character forces
    // the second pass.
    EXPECT_EQ(format_text("%s", std::string(1023, 'a').c_str()).size(), 1023u);
    EXPECT_EQ(format_text("%s", std::string(1024, 'a').c_str()).size(), 1024u);
}

TEST(Timestamps, Shapes)
{
    const std::string compact = local_timestamp_compact();
    const std::string full = local_timestamp();
    // The sizes are asserted, not merely expected, so the indexing below cannot run past a shorter
    // string.
    ASSERT_EQ(compact.size(), 15u);
    EXPECT_EQ(compact[8], '-');
    ASSERT_EQ(full.size(), 19u);
    EXPECT_EQ(full[4], '-');
    EXPECT_EQ(full[10], ' ');
    EXPECT_EQ(full[13], ':');
}

TEST(TextHelpers, LowerAndTrim)
{
    EXPECT_EQ(to_lower("--HeLP"), "--help");
    EXPECT_EQ(to_lower("\xC3\x84Z"), "\xC3\x84z");  // bytes above 127 unchanged
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {" \t \t", ""}, {"\r\n", ""}, {"  a b  ", "a b"}, {"x\r", "x"}, {"\tyes\n", "yes"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << '[' << c.in << ']';
}

TEST(TextHelpers, BufferTextStopsAtNulOrEnd)
{
    // There is no NUL in this array, so only the size can stop the scan.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(text_up_to_nul(unterminated, sizeof unterminated), "abcd");
    EXPECT_EQ(text_up_to_nul("ab\0cd", 5), "ab");
    EXPECT_EQ(text_up_to_nul("", 1), "");
}

TEST(WideText, Utf8Conversion)
{
    EXPECT_EQ(to_utf8(L""), "");
    EXPECT_EQ(to_utf8(L"GeForce RTX"), "GeForce RTX");
    // One wide character becomes three bytes of UTF-8.
    EXPECT_EQ(to_utf8(L"\u2665"), "\xE2\x99\xA5");
}
