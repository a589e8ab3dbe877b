#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the list by value so that the program name can be put in front without changing the
// caller's row. The vector is gone when this returns, but its pointers lead to string literals,
// which last for the whole program.
CommandLine scan(std::vector<const char*> args)
{
    // By convention argv[0] is the program name, so the first real argument must sit at index 1.
    // An empty row therefore scans with argc 1, not 0.
    args.insert(args.begin(), "tamsic");
    // No null pointer follows the last argument here, unlike the argv that main gets. The scan
    // must stop at argc: for {"--run"} that is 2.
    return scan_arguments(static_cast<int>(args.size()), args.data());
}

// Brackets make empty and blank arguments visible in a failure: {"--run", "--json", ""} becomes
// "[--run] [--json] []". An empty list gives an empty string.
std::string joined(const std::vector<const char*>& args)
{
    std::string text;
    // An empty text marks the first argument. Even an empty argument adds "[]", so every later one
    // gets its separating blank.
    for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + "[" + arg + "]";
    return text;
}

}  // namespace

// A mode is found by its long name in any case, and help and version also by a short form. The
// demo flag is not a mode, so it combines with one on either side of it.
TEST(CommandLine, ModesAndTheirAliases)
{
    // The first row has no arguments at all and must select the wizard. Near misses such as
    // "-help" and "--h" are refusals and stand in the next test.
    const struct {
        std::vector<const char*> args;
        Action action;
        bool demo;
    } cases[] = {
        {{}, Action::Wizard, false},
        {{"--HELP"}, Action::Usage, false},
        {{"-H"}, Action::Usage, false},
        {{"/?"}, Action::Usage, false},
        {{"--Version"}, Action::Version, false},
        {{"-V"}, Action::Version, false},
        {{"--selftest"}, Action::SelfTest, false},
        {{"--DEMO"}, Action::Wizard, true},
        {{"--help", "--demo"}, Action::Usage, true},  // --demo counts wherever it stands
        {{"--list", "--demo"}, Action::List, true},
        {{"--demo", "--run"}, Action::Run, true},
    };
    // EXPECT, not ASSERT, lets the loop go on after a mismatch, so one run reports all the rows
    // that fail.
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        EXPECT_EQ(line.error, "") << joined(c.args);
        EXPECT_EQ(line.action, c.action) << joined(c.args);
        EXPECT_EQ(line.demo, c.demo) << joined(c.args);
    }
}

// Every refusal is one line; the caller adds " - see 'tamsic --help'".
TEST(CommandLine, RefusedInEveryMode)
{
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        // Typing errors, whatever the mode.
        {{"--lsit"}, "'--lsit' is not an option"},
        {{"-run", "--profile", "quick"}, "'-run' is not an option"},
        {{"-help"}, "'-help' is not an option"},
        {{"--h"}, "'--h' is not an option"},
        {{" --demo"}, "' --demo' is not an option"},
        {{"quick"}, "'quick' is not an option"},
        {{"--run", "--foo"}, "'--foo' is not an option"},
        {{"--list", "--foo"}, "'--foo' is not an option"},
        {{"--selftest", "--foo"}, "'--foo' is not an option"},
        {{"--help", "--foo"}, "'--foo' is not an option"},
        // The job goes with a test run, and each of its fields is a value.
        {{"--list", "--ticket", "T-1"}, "'--ticket' is not an option of --list"},
        {{"--run", "--ticket="}, "--ticket needs a value"},
        {{"--customer", "--demo"}, "--customer needs a value"},
        {{"--run", "--shop-file", ""}, "--shop-file needs a file name"},
        {{"--run", "--notes", "a", "--notes", "b"}, "--notes is given twice"},
        // Two modes.
        {{"--run", "--selftest"}, "--run and --selftest cannot go together"},
        {{"--run", "--list"}, "--run and --list cannot go together"},
        {{"--run", "--profile", "quick", "-h"}, "--run and --help cannot go together"},
        {{"--version", "--selftest"}, "--version and --selftest cannot go together"},
        {{"--run", "--RUN"}, "--run is given twice"},
        {{"--run=yes"}, "--run takes no value"},
        {{"--run", "--verify", "cpu"}, "--verify takes gpu, host or auto, not 'cpu'"},
        {{"--run", "--log-dir="}, "--log-dir needs a folder"},
        {{"--list", "--log-dir", "logs"}, "'--log-dir' is not an option of --list"},
        // Options outside their mode.
        {{"--gpu", "1"}, "'--gpu' needs --run"},
        {{"--minutes=5"}, "'--minutes=5' needs --run"},
        {{"--csv"}, "'--csv' needs --list"},
        {{"--list", "--gpu", "1"}, "'--gpu' is not an option of --list"},
        {{"--run", "--csv"}, "'--csv' is not an option of --run"},
        {{"--selftest", "--json", "a.json"}, "'--json' is not an option of --selftest"},
        // Values.
        {{"--run", "--size", "85"}, "--size takes 80, 90 or 95, not '85'"},
        {{"--run", "--size"}, "--size needs a value"},
        {{"--run", "--size="}, "--size takes 80, 90 or 95, not ''"},
        {{"--run", "--minutes", "0", "--profile", "heat-soak"}, "--minutes takes a whole number from 1 to 720, not '0'"},
        {{"--run", "--minutes", "721"}, "--minutes takes a whole number from 1 to 720, not '721'"},
        {{"--run", "--minutes", "-5"}, "--minutes takes a whole number from 1 to 720, not '-5'"},
        {{"--run", "--minutes", "30"}, "--minutes needs --profile heat-soak"},
        {{"--run", "--profile", "quick", "--minutes", "30"}, "--minutes needs --profile heat-soak"},
        {{"--run", "--profile", "heat soak"}, "--profile takes quick, standard, thorough or heat-soak, not 'heat soak'"},
        {{"--run", "--gpu", "card1"}, "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not 'card1'"},
        {{"--run", "--gpu", "0,,2"}, "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not '0,,2'"},
        {{"--run", "--gpu", "0,"}, "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not '0,'"},
        {{"--run", "--gpu", "all,1"}, "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not 'all,1'"},
        {{"--run", "--gpu", "all", "--html", "p.html"},
         "--html names one page; with several GPUs each page goes beside its GPU's log"},
        {{"--run", "--json", ""}, "--json needs a file name"},
        {{"--run", "--size", "80", "--size", "90"}, "--size is given twice"},
        {{"--run", "--allow-display=yes"}, "--allow-display takes no value"},
        {{"--json", "-"}, "the wizard writes its JSON report to a file, not to '-'"},
        {{"--list", "--csv", "--json"}, "--csv and --json - cannot both write to standard output"},
        {{"--run", "--prom", "-"}, "--prom writes the metrics to a file, not to '-'"},
        {{"--run", "--prom"}, "--prom needs a value"},
        {{"--prom", "m.prom"}, "'--prom' needs --run"},
        {{"--list", "--prom", "m.prom"}, "'--prom' is not an option of --list"},
        // An option name is never taken as a value.
        {{"--run", "--json", "--allow-display"}, "--json needs a file name"},
        {{"--run", "--gpu", "--size", "80"}, "--gpu needs a value"},
        {{"--run", "--profile", "-h"}, "--run and --help cannot go together"},
        {{"--json"}, "--json needs a file name"},
        // The first refusal is the one told.
        {{"--run", "--size", "85", "--foo"}, "--size takes 80, 90 or 95, not '85'"},
    };
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        EXPECT_EQ(line.error, c.error) << joined(c.args);
    }
}

TEST(CommandLine, RunOptionsInEveryAcceptedSpelling)
{
    const struct {
        std::vector<const char*> args;
        int profile, percent, minutes;
        const char* gpu;
        const char* json;
        bool allow_display;
        VerifyOn verify_on = VerifyOn::Auto;
        bool keep_going = false;
    } cases[] = {
        {{"--run"}, 1, 90, 10, "", "", false},
        {{"--run", "--verify", "gpu"}, 1, 90, 10, "", "", false, VerifyOn::Gpu},
        {{"--run", "--VERIFY=Host"}, 1, 90, 10, "", "", false, VerifyOn::Host},
        {{"--run", "--verify", " auto "}, 1, 90, 10, "", "", false, VerifyOn::Auto},
        {{"--run", "--Keep-Going"}, 1, 90, 10, "", "", false, VerifyOn::Auto, true},
        {{"--RUN", "--Profile", "Heat-Soak", "--minutes", "720", "--size", "95", "--gpu", "41:00.0", "--json", "R.json",
          "--allow-display", "--demo"},
         3, 95, 720, "41:00.0", "R.json", true},
        {{"--run", "--profile=heat_soak", "--minutes=5"}, 3, 90, 5, "", "", false},
        {{"--run", "--profile", "Heat_Soak"}, 3, 90, 10, "", "", false},
        {{"--run", "--size=80", "--gpu=0000:41:00.0", "--json=a b.json"}, 1, 80, 10, "0000:41:00.0", "a b.json", false},
        {{"--run", "--gpu", "1 ", "--size", " 90\t", "--profile", " quick "}, 0, 90, 10, "1", "", false},
        {{"--run", "--gpu", " 0000:02:00.0 "}, 1, 90, 10, "0000:02:00.0", "", false},
        {{"--run", "--json", "-"}, 1, 90, 10, "", "-", false},
        {{"--run", "--gpu", "ALL"}, 1, 90, 10, "ALL", "", false},
        {{"--run", "--gpu=0, 41:00.0 ,2"}, 1, 90, 10, "0, 41:00.0 ,2", "", false},
        {{"--run", "--json", "-v.json"}, 1, 90, 10, "", "-v.json", false},  // not an option name
    };
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        ASSERT_EQ(line.error, "") << joined(c.args);
        EXPECT_EQ(line.action, Action::Run);
        EXPECT_EQ(line.run.settings.profile, c.profile) << joined(c.args);
        EXPECT_EQ(line.run.settings.percent, c.percent) << joined(c.args);
        EXPECT_EQ(line.run.settings.minutes, c.minutes) << joined(c.args);
        EXPECT_EQ(line.run.gpu, c.gpu) << joined(c.args);
        EXPECT_EQ(line.run.json_path, c.json) << joined(c.args);
        EXPECT_EQ(line.run.allow_display, c.allow_display) << joined(c.args);
        EXPECT_EQ(line.run.settings.verify_on, c.verify_on) << joined(c.args);
        EXPECT_EQ(line.run.settings.keep_going, c.keep_going) << joined(c.args);
    }
}

// The same --json means different things by mode: with --list it may stand alone and then means
// "-", while the wizard needs a file name. The mode is known before that is decided, so "--json
// --list" reads like "--list --json" and does not take "--list" as the file.
TEST(CommandLine, ListAndWizardOptions)
{
    const struct {
        std::vector<const char*> args;
        Action action;
        const char* json;  // of the list, or of the wizard
        bool csv;
    } cases[] = {
        {{"--list"}, Action::List, "", false},
        {{"--list", "--json"}, Action::List, "-", false},
        {{"--json", "--list"}, Action::List, "-", false},
        {{"--list", "--json", "gpus.json", "--csv"}, Action::List, "gpus.json", true},
        {{"--list", "--json=-"}, Action::List, "-", false},
        {{"--csv", "--list"}, Action::List, "", true},
        {{"--json", "W.json", "--demo"}, Action::Wizard, "W.json", false},
    };
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        ASSERT_EQ(line.error, "") << joined(c.args);
        EXPECT_EQ(line.action, c.action) << joined(c.args);
        // The list keeps its path in its own options and the wizard directly in CommandLine, so
        // the field to compare depends on the row's mode.
        EXPECT_EQ(c.action == Action::List ? line.list.json_path : line.json_path, c.json) << joined(c.args);
        EXPECT_EQ(line.list.csv, c.csv) << joined(c.args);
    }
}

TEST(CommandLine, TheJobIsReadInTheWizardAndWithRun)
{
    for (const char* mode : {"--run", "--demo"}) {
        const CommandLine line = scan({mode, "--shop", "Bench <&>", "--ticket=T-4711", "--customer", " Jane Doe ",
                                       "--technician", "Sam", "--notes", "no picture", "--shop-file", "my shop.conf"});
        ASSERT_EQ(line.error, "") << mode;
        EXPECT_EQ(line.job.shop, "Bench <&>");
        EXPECT_EQ(line.job.ticket, "T-4711");
        EXPECT_EQ(line.job.customer, "Jane Doe");
        EXPECT_EQ(line.job.technician, "Sam");
        EXPECT_EQ(line.job.notes, "no picture");
        EXPECT_EQ(line.shop_file, "my shop.conf");
    }
}

TEST(CommandLine, EveryArgumentIsCleanTextOnceRead)
{
    const std::string replaced = "\xEF\xBF\xBD";
    const CommandLine line = scan({"--run", "--ticket", "4711\nRESULT|PASS", "--notes=\x1B]0;t\x07\xC3"});
    EXPECT_EQ(line.job.ticket, "4711" + replaced + "RESULT|PASS");
    EXPECT_EQ(line.job.notes, replaced + "]0;t" + replaced + replaced);
    // A refused argument is echoed as clean text too.
    EXPECT_EQ(scan({"--run", "--x\x1B[2J\r"}).error, "'--x" + replaced + "[2J ' is not an option");
}

// An output option must name a file of its own: an empty name (an unset
// shell variable) would write nothing, and two outputs in one file would
// leave only the one written last.
TEST(CommandLine, RefusedOutputs)
{
    // Paths are compared after "." parts, ".." parts and doubled separators are resolved, so
    // "p.html" and "sub/../p.html" clash. The message names the options in the order json, html,
    // prom, however they were typed, and quotes the path as the second one spells it: for "--prom
    // a//m --json a/./m" that is 'a//m'. A name of blanks only counts as empty, because blanks
    // around a value are dropped first.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--run", "--prom="}, "--prom needs a file name"},
        {{"--run", "--prom", ""}, "--prom needs a file name"},
        {{"--run", "--prom", " "}, "--prom needs a file name"},
        {{"--run", "--html="}, "--html needs a file name"},
        {{"--html", ""}, "--html needs a file name"},
        {{"--json="}, "--json needs a file name"},
        {{"--run", "--json="}, "--json needs a file name"},
        {{"--list", "--json="}, "--json needs a file name"},
        {{"--list", "--json", ""}, "--json needs a file name"},
        {{"--log-dir", ""}, "--log-dir needs a folder"},
        {{"--run", "--json", "x", "--prom", "x"}, "--json and --prom cannot both write to 'x'"},
        {{"--run", "--json", "x", "--html", "./x"}, "--json and --html cannot both write to './x'"},
        {{"--run", "--html", "p.html", "--prom", "sub/../p.html"},
         "--html and --prom cannot both write to 'sub/../p.html'"},
        {{"--run", "--prom", "a//m", "--json", "a/./m"}, "--json and --prom cannot both write to 'a//m'"},
        {{"--json", "r.json", "--html=r.json"}, "--json and --html cannot both write to 'r.json'"},
        {{"--list", "--csv", "--json", "-"}, "--csv and --json - cannot both write to standard output"},
        // The first refusal is told, and the clash is still found.
        {{"--run", "--size", "85", "--json", "x", "--prom", "x"}, "--size takes 80, 90 or 95, not '85'"},
    };
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        EXPECT_EQ(line.error, c.error) << joined(c.args);
    }
}

// The counterpart of the clashes above: three outputs with different targets all pass and reach
// their own fields.
TEST(CommandLine, OutputsOfTheirOwnAreAccepted)
{
    // "-" is standard output, not a file, so it does not clash with the two named files.
    const CommandLine line = scan({"--run", "--json", "-", "--html", "r.html", "--prom", "r.prom"});
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.run.json_path, "-");
    EXPECT_EQ(line.run.html_path, "r.html");
    EXPECT_EQ(line.run.prom_path, "r.prom");
    // The whole path counts, not just the last part: r.json in two different folders is two files.
    EXPECT_EQ(scan({"--json", "a/r.json", "--html", "b/r.json"}).error, "");
}

// A refused run still writes its JSON report: the metrics that would have
// gone over it are dropped.
TEST(CommandLine, AClashKeepsTheFirstOutput)
{
    // The JSON report is the one kept, even when --prom was typed first, as in the second list.
    // That list also has a bad size before the outputs, so the clash must be looked for even after
    // an earlier refusal. The vector type is written out because auto cannot be deduced from
    // nested braces.
    for (const auto& args : {std::vector<const char*>{"--run", "--json", "x", "--prom", "x"},
                             std::vector<const char*>{"--run", "--size", "85", "--prom", "x", "--json", "x"}}) {
        const CommandLine line = scan(args);
        // The text differs between the two lists, the clash in one and the size in the other, so
        // only its presence is checked.
        EXPECT_NE(line.error, "") << joined(args);
        EXPECT_EQ(line.run.json_path, "x") << joined(args);
        EXPECT_EQ(line.run.prom_path, "") << joined(args);
    }
}

// A refused --run still leaves its RESULT line, and its JSON report where
// the file name could be read.
TEST(CommandLine, ARefusedRunKeepsWhatItCouldRead)
{
    // The first mode typed owns the options: "--run --list --json r.json" gives the file to the
    // run, but "--list --run" gives it to the list and leaves the run's path empty. Options before
    // the mode count as well, as the row starting with --json shows. An option name after --json
    // is not a file, so that path stays empty.
    const struct {
        std::vector<const char*> args;
        // True wherever --run stands, even as the second of two modes. A mistyped mode followed by
        // a run option does not count as asking for a run.
        bool run_asked;
        const char* json;
    } cases[] = {
        {{"--run", "--size", "85", "--json", "r.json"}, true, "r.json"},
        {{"--json", "r.json", "--run", "--colour"}, true, "r.json"},
        {{"--run", "--list", "--json", "r.json"}, true, "r.json"},
        {{"--list", "--run", "--json", "r.json"}, true, ""},  // read as the list's
        {{"--run", "--json", "--allow-display"}, true, ""},
        {{"--lsit", "--profile", "quick"}, false, ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = scan(c.args);
        EXPECT_NE(line.error, "") << joined(c.args);
        EXPECT_EQ(line.run_asked, c.run_asked) << joined(c.args);
        // This is the run's own path, not the wizard's or the list's, because the record of a
        // refused run is written from the run's options.
        EXPECT_EQ(line.run.json_path, c.json) << joined(c.args);
    }
}

// The metrics file is written for a refused run too, so its name is kept.
TEST(CommandLine, TheMetricsFileIsReadEvenWhenTheRunIsRefused)
{
    // The accepted case comes first, with the name in capitals and the value after "=".
    EXPECT_EQ(scan({"--run", "--PROM=m.prom"}).run.prom_path, "m.prom");
    // The bad size stands before --prom, so the scan must read on after its first refusal to find
    // the file name.
    const CommandLine refused = scan({"--run", "--size", "85", "--prom", "m.prom"});
    EXPECT_NE(refused.error, "");
    EXPECT_EQ(refused.run.prom_path, "m.prom");
}
