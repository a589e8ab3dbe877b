// The wizard's main loop: banner, environment check, then a GPU at a time.
#pragma once

#include <string>

#include "report/job_facts.h"

// Exit status: 0 after "Done.", 2 after "Exit" without a usable GPU.
// `demo` walks the simulated bench; `json_path`, when not empty, receives
// the JSON report of each test run (the last one wins); `job` goes on every
// page and report of the session; `allow_software` lists software Vulkan
// devices too.
int run_wizard(bool demo, const std::string& json_path = std::string(),
               const std::string& html_path = std::string(), const JobFacts& job = JobFacts(),
               bool allow_software = false);
