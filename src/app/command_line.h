// The command line, read strictly in every mode: a typing error in a
// script must stop with a message, not test the wrong card or nothing at
// all and report success.
#pragma once

#include <string>

#include "report/job_facts.h"
#include "run/gpu_list.h"
#include "run/unattended_run.h"

enum class Action { Wizard, Usage, Version, SelfTest, Run, List };

struct CommandLine {
    Action action = Action::Wizard;
    bool demo = false;
    std::string json_path;  // --json <file> for the wizard
    std::string log_dir;    // --log-dir <folder>: where the run log goes
    int keep_log_days = 0;  // --keep-logs <days>; 0: every old log is kept
    std::string html_path;  // --html <file> for the wizard
    bool allow_software = false;  // --allow-software for the wizard
    UnattendedOptions run;  // the options of --run
    JobFacts job;           // --shop, --ticket ...: the job, over the shop file's
    std::string shop_file;  // --shop-file <file>; empty: the one found, if any
    ListOptions list;       // the options of --list
    // Why the command line is refused, one line; empty when it is fine.
    std::string error;
    // --run was asked for, even if the line was refused: a refused run still
    // leaves its RESULT line (and its JSON report when --json was readable).
    bool run_asked = false;
};

// Modes (--run, --list, --selftest, --help, --version, or none: the wizard)
// exclude each other. Every other argument must be an option of the mode,
// given once, with a proper value: "--size 90" or "--size=90", blanks
// around the value ignored, and never an option name taken as a value.
// Names are case-insensitive.
CommandLine scan_arguments(int argc, const char* const* argv);

// Looks at the files the line names, before anything is tested: an output
// whose folder is missing or takes no files, or that names what is never
// written (a folder, a socket, another user's link in a shared folder),
// refuses the line (unless it is refused already) and is cleared, so that
// a refused run does not try it again.
void refuse_unwritable_outputs(CommandLine& line);
