#include "app/program.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CommandLine, FirstActionWinsAndDemoCountsBeforeIt)
{
    const struct {
        std::vector<const char*> args;
        Action action;
        bool demo;
    } cases[] = {
        {{}, Action::Wizard, false},
        {{"--foo"}, Action::Wizard, false},
        {{"-help"}, Action::Wizard, false},
        {{"--h"}, Action::Wizard, false},
        {{"--HELP"}, Action::Usage, false},
        {{"-H"}, Action::Usage, false},
        {{"/?"}, Action::Usage, false},
        {{"--Version"}, Action::Version, false},
        {{"-V"}, Action::Version, false},
        {{"--DEMO"}, Action::Wizard, true},
        {{"--help", "--demo"}, Action::Usage, false},
        {{"--demo", "--help"}, Action::Usage, true},
        {{"--version", "--selftest"}, Action::Version, false},
        {{"--selftest", "--version"}, Action::SelfTest, false},
        {{" --demo"}, Action::Wizard, false},  // no trimming
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tamsic"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine result = scan_arguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(result.action, c.action) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(result.demo, c.demo) << (c.args.empty() ? "" : c.args[0]);
    }
}
