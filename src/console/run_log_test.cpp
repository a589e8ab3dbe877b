#include "console/run_log.h"

#include <gtest/gtest.h>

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
