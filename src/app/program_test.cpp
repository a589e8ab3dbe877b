/*
 * Checks scan_arguments through the CommandLine it returns, with an argv built by hand for each
 * row. Two sets of rules are covered: with --run every argument must be a proper option or the
 * line is refused, while without it unknown arguments are passed over and no error is set. The
 * tests share no variables and can run in any order.
 */
#include "app/program.h"

#include <gtest/gtest.h>

#include <vector>

// The scan ends at the first of --help, --version and --selftest, so what follows has no effect:
// "--help --demo" leaves demo false, but "--demo --help" sets it.
TEST(CommandLine, FirstActionWinsAndDemoCountsBeforeIt)
{
    // Unknown names, near misses such as "-help" and a name with a leading blank leave the wizard
    // selected.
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
        // A row may be empty, and reading args[0] of an empty vector is undefined, hence the check
        // before the label.
        EXPECT_EQ(result.action, c.action) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(result.demo, c.demo) << (c.args.empty() ? "" : c.args[0]);
    }
}

// Once --run is present it governs the whole line, even arguments before it: "--foo --run" is
// refused like "--run --foo". Another mode such as --list is then just an unknown option.
TEST(CommandLine, RunReadsItsOptionsStrictly)
{
    // Refused rows must still select Run, so that the refusal is reported for a run and the wizard
    // does not start instead.
    const struct {
        std::vector<const char*> args;
        const char* error;  // empty: accepted
    } cases[] = {
        {{"--run"}, ""},
        {{"--RUN", "--Profile", "Heat-Soak", "--minutes", "720", "--size", "95", "--gpu", "41:00.0", "--json", "r.json",
          "--allow-display", "--demo"},
         ""},
        {{"--run", "--gpu", "1"}, ""},
        {{"--run", "--foo"}, "'--foo' is not an option of --run"},
        {{"--foo", "--run"}, "'--foo' is not an option of --run"},
        {{"--run", "--list"}, "'--list' is not an option of --run"},
        {{"--run", "--size", "85"}, "--size takes 80, 90 or 95, not '85'"},
        {{"--run", "--size"}, "--size needs a value"},
        {{"--run", "--minutes", "0"}, "--minutes takes a whole number from 1 to 720, not '0'"},
        {{"--run", "--minutes", "721"}, "--minutes takes a whole number from 1 to 720, not '721'"},
        {{"--run", "--minutes", "-5"}, "--minutes takes a whole number from 1 to 720, not '-5'"},
        {{"--run", "--profile", "heat soak"}, "--profile takes quick, standard, thorough or heat-soak, not 'heat soak'"},
        {{"--run", "--gpu", "card1"}, "--gpu takes an index or a PCI bus id, not 'card1'"},
        {{"--run", "--json", ""}, "--json needs a file name"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tamsic"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine result = scan_arguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(result.action, Action::Run) << c.args[1];
        EXPECT_EQ(result.error, c.error) << c.args[1];
    }

    const char* const argv[] = {"tamsic", "--run", "--profile", "QUICK", "--size", "80", "--gpu", "0000:41:00.0",
                                "--json", "Out.JSON"};
    // The 10 is the number of entries in argv, program name included. It is written by hand, so
    // another option with its value makes it 12; a count left too small would hide the last
    // entries from the scan.
    const CommandLine result = scan_arguments(10, argv);
    // Values of --profile ignore case: "QUICK" gives index 0.
    EXPECT_EQ(result.run.settings.profile, 0);
    EXPECT_EQ(result.run.settings.percent, 80);
    // No --minutes is given, so this is the default.
    EXPECT_EQ(result.run.settings.minutes, 10);
    EXPECT_EQ(result.run.gpu, "0000:41:00.0");
    EXPECT_EQ(result.run.json_path, "Out.JSON");  // file names keep their case
    EXPECT_FALSE(result.run.allow_display);
}

// Without --run a missing value is no error: a lone --json leaves the path empty. --help wins over
// --list before it and over --run after it, and in the latter case "--foo" is not refused either.
TEST(CommandLine, OutsideRunListAndJsonAreReadAndTheRestIgnored)
{
    // The path is the wizard's; its capitals must survive, as "A.json" shows.
    const struct {
        std::vector<const char*> args;
        Action action;
        const char* json_path;
    } cases[] = {
        {{"--list", "--foo"}, Action::List, ""},
        {{"--json", "A.json", "--foo"}, Action::Wizard, "A.json"},
        {{"--json"}, Action::Wizard, ""},
        {{"--list", "--help"}, Action::Usage, ""},
        {{"--help", "--run", "--foo"}, Action::Usage, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tamsic"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine result = scan_arguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(result.action, c.action) << c.args[0];
        EXPECT_EQ(result.json_path, c.json_path) << c.args[0];
        EXPECT_EQ(result.error, "") << c.args[0];
    }
}

// The option name and its value both ignore case. Without the option the result is Auto, the same
// as asking for auto.
TEST(CommandLine, VerifyOfRunSaysWherePassesAreVerified)
{
    // In the two refused rows the Auto is only filler and is not compared.
    const struct {
        std::vector<const char*> args;
        VerifyOn verify_on;
        const char* error;
    } cases[] = {
        {{"--run"}, VerifyOn::Auto, ""},
        {{"--run", "--verify", "gpu"}, VerifyOn::Gpu, ""},
        {{"--run", "--VERIFY", "Host"}, VerifyOn::Host, ""},
        {{"--run", "--verify", "auto"}, VerifyOn::Auto, ""},
        {{"--run", "--verify", "cpu"}, VerifyOn::Auto, "--verify takes gpu, host or auto, not 'cpu'"},
        {{"--run", "--verify"}, VerifyOn::Auto, "--verify needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tamsic"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine result = scan_arguments(static_cast<int>(argv.size()), argv.data());
        // Index 2 is the value after "--verify". Rows with fewer arguments have none, so the size
        // is checked first.
        const std::string label = c.args.size() > 2 ? c.args[2] : "(none)";
        EXPECT_EQ(result.error, c.error) << label;
        // Where an error is set, the setting it left behind is not part of the contract tested
        // here.
        if (result.error.empty()) {
            EXPECT_EQ(result.run.settings.verify_on, c.verify_on) << label;
        }
    }
}
