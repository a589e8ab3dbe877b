// The wizard's decisions without its questions: one command tests one GPU
// (--run), or lists what the selection step would offer (--list). Neither
// reads standard input.
#pragma once

#include <string>

#include "run/bench.h"

struct UnattendedOptions {
    std::string gpu;  // index or PCI bus id; empty: the recommended GPU
    TestSettings settings;
    bool allow_display = false;  // test a GPU that drives a display, or may
    std::string json_path;       // empty: no JSON report
    std::string html_path;       // empty: the page goes beside the log
    std::string prom_path;       // empty: no metrics file
    bool demo = false;
};

// Exit statuses of --run and --list (2 also for a refused command line).
enum UnattendedStatus {
    status_pass = 0,
    status_fail = 1,
    status_nothing_tested = 2,
    status_error = 3,
    status_aborted = 4,
};

// The exit status of a run with this verdict.
int verdict_status(Verdict verdict);

// Environment check, status review and test run with its report. Returns
// the verdict's status; status_nothing_tested, after a NOT_TESTED RESULT
// line, when no sweep ran; 128 + the signal when the end of the session
// stopped the sweep (after the ABORTED report).
int run_unattended(const UnattendedOptions& options);

// What the wizard would warn about and ask, refused in an unattended run
// unless allowed; `message` says why.
bool display_allows_test(const Bench& bench, int index, bool allow_display, std::string& message);

// The GPU that `wanted` names: its index in `devices` ("1") or its bus id in
// any usual spelling ("0000:41:00.0", "41:00.0"); -1 when none matches.
int find_gpu(const std::vector<CudaDevice>& devices, const std::string& wanted);
