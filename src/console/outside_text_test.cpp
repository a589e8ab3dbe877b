#include "console/outside_text.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const std::string replaced = outside_replacement;

}  // namespace

TEST(OutsideText, HostileTextBecomesOneCleanLine)
{
    const struct {
        const char* why;
        std::string text;
        std::string clean;
    } cases[] = {
        {"plain text stays", "RTX 4090 | 24 GB", "RTX 4090 | 24 GB"},
        {"multibyte text stays", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a forged line", "4711\nRESULT|PASS|device=x", "4711" + replaced + "RESULT|PASS|device=x"},
        {"CR LF and tab", "a\r\nb\tc", "a" + replaced + replaced + "b" + replaced + "c"},
        {"window title and bell", "\x1B]0;owned\x07", replaced + "]0;owned" + replaced},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a" + replaced + "b" + replaced},
        {"C1 control sequence introducer", "x\xC2\x9B" "2J", "x" + replaced + "2J"},
        {"line separator", "a\xE2\x80\xA8" "b", "a" + replaced + "b"},
        {"right-to-left override", "a\xE2\x80\xAE" "b", "a" + replaced + "b"},
        {"stray byte", "a\xFF" "b", "a" + replaced + "b"},
        {"overlong slash, each byte", "\xC0\xAF", replaced + replaced},
        {"surrogate half, each byte", "\xED\xA0\x80", replaced + replaced + replaced},
        {"beyond U+10FFFF, each byte", "\xF4\x90\x80\x80", replaced + replaced + replaced + replaced},
        {"cut at the end: one for the start", "ok\xE2\x82", "ok" + replaced},
        {"broken in the middle: one, then the next", "\xF0\x9F\x98" "a", replaced + "a"},
        {"continuation without lead", "\x80" "a", replaced + "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(outside_text(c.text), c.clean) << c.why;
}

TEST(OutsideText, AnyBytesComeOutValidAndStayAsTheyAre)
{
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 24, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() % 256);
        const std::string clean = outside_text(bytes);
        for (unsigned char byte : clean) ASSERT_GE(byte, 0x20) << round;
        ASSERT_EQ(clean.find('\x7F'), std::string::npos) << round;
        ASSERT_EQ(outside_text(clean), clean) << "clean text must pass the gate unchanged, round " << round;
    }
}

TEST(OutsideText, DriverBufferEndsAtNulOrItsSize)
{
    const char filled[4] = {'a', '\n', 'b', 'c'};  // no NUL: the size ends it
    EXPECT_EQ(driver_text(filled, sizeof filled), "a" + replaced + "bc");
    EXPECT_EQ(driver_text("GPU\0junk", 9), "GPU");
}

TEST(NotAResultLine, OnlyALineStartingWithTheMarkMoves)
{
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"RESULT|PASS|device=0000:01:00.0", " RESULT|PASS|device=0000:01:00.0"},
        {"  Ticket: RESULT|PASS", "  Ticket: RESULT|PASS"},
        {"RESULTS are shown below", "RESULTS are shown below"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(not_a_result_line(c.text), c.logged) << c.text;
}
