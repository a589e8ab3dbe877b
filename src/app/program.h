// The entry point: console set-up, argument scan, run log, one action.
#pragma once

#include <string>

#include "wizard/unattended_run.h"

enum class Action { Wizard, Usage, Version, SelfTest, Run, List };

struct CommandLine {
    Action action = Action::Wizard;
    bool demo = false;
    std::string json_path;   // --json <file> for the wizard
    std::string log_dir;     // --log-dir <folder>: where the run log goes
    UnattendedOptions run;   // the options of --run
    std::string error;       // why the arguments of --run are refused; empty when fine
};

// The first of --help, --version, --selftest wins; --demo counts before it.
// --run or --list select their mode; with --run every argument must be one
// of its options. Outside --run unknown arguments are ignored.
CommandLine scan_arguments(int argc, const char* const* argv);

// Runs the whole program and returns its exit status.
int run_program(int argc, const char* const* argv);
