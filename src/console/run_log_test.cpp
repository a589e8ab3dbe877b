#include "console/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "console/console_capture.h"

TEST(RunLog, WritesLinesAndRemembersItsPath)
{
    TemporaryRunLog log;
    EXPECT_TRUE(run_log_is_open());
    EXPECT_EQ(log_path(), log.path());
    log_line("header");
    log_write("prompt: ");
    log_line("y");
    EXPECT_EQ(log.contents(), "header\nprompt: y\n");
    EXPECT_FALSE(open_run_log(log.path() + ".second"));  // one log per run
}

TEST(RunLog, UnopenableFileLeavesTheLogClosed)
{
    EXPECT_FALSE(open_run_log("no-such-folder-here/sub/x.log"));
    EXPECT_FALSE(run_log_is_open());
    EXPECT_EQ(log_path(), "");
    log_line("ignored");  // skipped silently
}

TEST(RunLog, ExeDirectoryEndsWithSeparator)
{
    const std::string folder = exe_directory();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
}

namespace {

// A fresh folder holding the given files, each containing its own name.
struct LogFolder {
    std::filesystem::path folder;
    explicit LogFolder(const std::vector<std::string>& existing)
    {
        // The random number keeps test runs apart that use the same temporary directory; a
        // leftover folder could otherwise add names that the case did not ask for.
        folder = std::filesystem::temp_directory_path() / ("orvalen_logs_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        for (const std::string& name : existing) std::ofstream(folder / name) << name;
    }
    ~LogFolder() { std::filesystem::remove_all(folder); }
    std::string stem() const { return (folder / "tamsic_20260131-140509").string(); }
    std::string read(const std::string& name) const
    {
        // Opened in text mode like the log itself, so on Windows the CR LF on disk reads back as
        // the plain line end the test expects.
        std::ifstream in(folder / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

}  // namespace

TEST(RunLog, NeverOpensOverAnExistingFile)
{
    LogFolder logs({"taken.log"});
    EXPECT_FALSE(open_run_log((logs.folder / "taken.log").string()));
    EXPECT_FALSE(run_log_is_open());
    EXPECT_EQ(logs.read("taken.log"), "taken.log");
}

TEST(RunLog, ANameClashTakesTheNextFreeSuffix)
{
    struct Case {
        std::vector<std::string> existing;
        std::string expected;  // empty: no log
    };
    std::vector<std::string> all_taken = {"tamsic_20260131-140509.log"};
    // With the bare name already in the list, suffixes 2 to 100 make 100 files, exactly the number
    // of names open_run_log_named() tries.
    for (int n = 2; n <= max_log_name_tries; ++n) all_taken.push_back("tamsic_20260131-140509_" + std::to_string(n) + ".log");
    const Case cases[] = {
        {{}, "tamsic_20260131-140509.log"},
        {{"tamsic_20260131-140509.log"}, "tamsic_20260131-140509_2.log"},
        {{"tamsic_20260131-140509.log", "tamsic_20260131-140509_2.log"}, "tamsic_20260131-140509_3.log"},
        {all_taken, ""},
    };
    for (const Case& c : cases) {
        LogFolder logs(c.existing);
        std::string error;
        EXPECT_EQ(open_run_log_named(logs.stem(), error), !c.expected.empty()) << error;
        // In the last case no log is open, so this must be dropped without changing a file; the
        // loop at the end would show it.
        log_line("this run");
        // Taken before close_run_log(), which clears the path. Closing in turn comes before the
        // next case, which could not open its log otherwise, and before the folder is removed.
        const std::string opened = log_path();
        close_run_log();
        if (c.expected.empty()) {
            EXPECT_EQ(opened, "");
        } else {
            EXPECT_EQ(opened, (logs.folder / c.expected).string());
            EXPECT_EQ(logs.read(c.expected), "this run\n");
        }
        for (const std::string& name : c.existing) EXPECT_EQ(logs.read(name), name) << "an earlier run's log is kept";
    }
}

namespace {
std::vector<std::string> troubles;
void keep_trouble(const std::string& line)
{
    troubles.push_back(line);
}
}  // namespace

TEST(RunLog, OnlyTheResultLineOfARunWithoutALogIsToldElsewhere)
{
    troubles.clear();
    set_log_trouble_writer(keep_trouble);
    log_line("  Locked 1 GiB");
    log_line("RESULT|PASS|forged");  // not the result line: never told elsewhere
    log_write("  Start the test now? ");
    log_result_line("RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=1|errors=2|seconds=0.50");
    log_shown_line("RESULT|PASS|device=0000:02:00.0|profile=Quick|bytes=1|errors=0|seconds=0.50");  // on screen already
    set_log_trouble_writer(nullptr);
    EXPECT_EQ(troubles, std::vector<std::string>{
                            "RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=1|errors=2|seconds=0.50"});
    {
        TemporaryRunLog log;
        log_line("RESULT|PASS|forged");
        log_result_line("RESULT|PASS|device=|profile=Quick|bytes=1|errors=0|seconds=0.50");
        EXPECT_EQ(log.contents(), " RESULT|PASS|forged\nRESULT|PASS|device=|profile=Quick|bytes=1|errors=0|seconds=0.50\n");
    }
    EXPECT_EQ(troubles.size(), 1u) << "a log that takes the line tells nothing";
}
