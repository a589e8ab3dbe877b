// What an unattended run was asked to do, and the exit statuses it ends with.
#pragma once

#include <string>

#include "engine/mismatch_analysis.h"
#include "run/bench.h"

struct UnattendedOptions {
    std::string gpu;  // index or PCI bus id; empty: the recommended GPU
    TestSettings settings;
    bool allow_display = false;  // test a GPU that drives a display, or may
    std::string json_path;       // empty: no JSON report
    std::string html_path;       // empty: the page goes beside the log
    bool write_page = true;      // false: no page (--no-page)
    std::string prom_path;       // empty: no metrics file
    bool demo = false;
    GpuReach reach;  // --api and --allow-software
    bool status_shown = false;  // the caller (the wizard) showed each card's status and summary
};

// Exit statuses of --run and --list (2 also for a refused command line).
enum UnattendedStatus {
    status_pass = 0,
    status_fail = 1,
    status_nothing_tested = 2,
    status_error = 3,
    status_aborted = 4,
    status_record_missing = 5,  // the card passed, but its JSON report or metrics could not be written
};

// The exit status of a run with this verdict.
int verdict_status(Verdict verdict);
