// What the reports tell of a run beyond the text report's context: when it
// began, what it ran on and with which settings, and for whom.
#pragma once

#include <cstdint>
#include <string>

#include "report/job_facts.h"

// The run's facts, as the JSON report and the page tell them.
struct RunFacts {
    std::string started;  // ISO 8601 UTC, when the run began
    bool demo = false;
    std::string log_path;        // empty: the run has no log
    std::int32_t device_index = 0;
    std::string drives_display;  // "yes", "no" or "unknown"
    std::string display_driver;  // empty: not known
    std::string cuda_version;    // empty: not known
    std::string api = "cuda";    // "cuda" or "vulkan": what tested the card
    std::string vulkan_driver;   // a Vulkan card's driver, e.g. "Mesa 22.3.6 (LLVM 15.0.6)"
    std::string profile_name;    // as in the RESULT line
    std::int32_t percent = 0;
    std::int32_t minutes = 0;  // 0: not a heat soak
    std::string verify = "auto";  // "auto", "gpu" or "host", as --verify
    bool keep_going = false;      // as --keep-going
    JobFacts job;
};
