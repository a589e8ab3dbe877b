// The JSON report of a --run that tested nothing, so that a script can tell
// "fix the command" from "this node has no usable card" without parsing
// text. docs/json-report.md describes it.
#pragma once

#include <cstdint>
#include <string>

struct NotTestedFacts {
    std::string started;  // ISO 8601 UTC
    bool demo = false;
    std::string log_path;  // empty: the run has no log
    std::string reason;    // a word such as "no_gpu", as in the RESULT line
    std::string message;   // the line the console showed
    // The card the run was about; none when no card was chosen.
    bool has_gpu = false;
    std::int32_t gpu_index = 0;
    std::string gpu_name;
    std::string gpu_bus_id;
    std::string gpu_uuid;  // as the card's tested record would name it
    std::uint64_t gpu_total_bytes = 0;
    std::string drives_display;  // "yes", "no" or "unknown"
    // The settings asked for; none when the command line was refused.
    bool has_settings = false;
    std::string profile_name;  // as in the RESULT line
    std::int32_t percent = 0;
    std::int32_t minutes = 0;  // 0: not a heat soak
};

std::string render_not_tested_report(const NotTestedFacts& facts);
