// The entry point: console set-up, argument scan, run log, one action.
#pragma once

enum class Action { Wizard, Usage, Version, SelfTest };

struct CommandLine {
    Action action = Action::Wizard;
    bool demo = false;
};

// The first of --help, --version, --selftest wins; --demo counts before it.
CommandLine scan_arguments(int argc, const char* const* argv);

// Runs the whole program and returns its exit status.
int run_program(int argc, const char* const* argv);
