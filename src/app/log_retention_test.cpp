#include "app/log_retention.h"

#include <gtest/gtest.h>

namespace {

TEST(LogRetention, OnlyTheNamesTheProgramGivesItsLogsAndPagesAreRunFiles)
{
    const struct {
        const char* name;
        bool run_file;
    } cases[] = {
        {"tamsic_20260105-021500.log", true},
        {"tamsic_20260105-021500.html", true},
        {"tamsic_20260105-021500_2.log", true},             // a second run in the same second
        {"tamsic_20260105-021500_2.html", true},            // a session's second page
        {"tamsic_20260105-021500_0000-41-00.0.log", true},  // a card's own log
        {"tamsic_20260105-021500_0000-41-00.0.html", true},
        {"tamsic_20260105-021500.log.tmp", false},
        {"tamsic_20260105-021500_.log", false},
        {"tamsic_20260105-021500_a b.log", false},
        {"tamsic_20260105-021500.json", false},
        {"tamsic_20260105-0215.log", false},
        {"tamsic_2026010a-021500.log", false},
        {"tamsic_20260105_021500.log", false},
        {"Tamsic_20260105-021500.log", false},
        {"notes.log", false},
        {"tamsic-shop.conf", false},
        {"tamsic_20260105-021500_../x.log", false},
        {"tamsic_20260105-021500_0123456789012345678901234567890123456789x.log", false},  // suffix too long
    };
    for (const auto& c : cases) EXPECT_EQ(is_run_file_name(c.name), c.run_file) << c.name;
}

TEST(LogRetention, ExpiredAreRunFilesOlderThanTheDaysKept)
{
    const double now = 1767580000;
    const double day = 86400;
    const std::vector<platform::FolderEntry> entries = {
        {"tamsic_20251101-080000.log", true, now - 40 * day},
        {"tamsic_20251101-080000.html", true, now - 40 * day},
        {"tamsic_20251220-080000.log", true, now - 16 * day},
        {"tamsic_20251230-080000.log", true, now - 6 * day},   // kept: within the week
        {"tamsic_20251101-090000.log", false, now - 40 * day},  // a folder or link of that name
        {"report.html", true, now - 40 * day},                   // not the program's
    };
    EXPECT_EQ(expired_run_files(entries, 7, now),
              (std::vector<std::string>{"tamsic_20251101-080000.log", "tamsic_20251101-080000.html",
                                        "tamsic_20251220-080000.log"}));
    EXPECT_EQ(expired_run_files(entries, 30, now),
              (std::vector<std::string>{"tamsic_20251101-080000.log", "tamsic_20251101-080000.html"}));
    EXPECT_TRUE(expired_run_files(entries, 365, now).empty());
}

}  // namespace
