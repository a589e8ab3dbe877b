// Step 7 helpers: the allocation step-down and the log's result line.
#pragma once

#include <cstdint>
#include <string>

#include "engine/json_report.h"

class MemoryBackend;
class WizardSession;
struct SweepResult;
struct TestSettings;

// The profile's name as one word, as the RESULT line has it: "Heat soak"
// becomes Heat_soak.
std::string profile_word(const std::string& name);

// Advice when too little VRAM is free for any test.
void print_close_other_applications();

// The next size to ask for after a refused allocation: 85 %, down to a
// multiple of 4096. 0 when no further attempt should be made.
std::uint64_t next_attempt_size(std::uint64_t refused_bytes);

// Allocates `bytes`, stepping down after each refusal and printing each
// refusal and retry. On success `bytes` holds the size locked.
bool allocate_with_step_down(MemoryBackend& backend, std::uint64_t& bytes);

// What stopped a sweep: "Ctrl+C", or the session ending around it.
std::string stop_cause();

// "RESULT|PASS|device=...|profile=...|bytes=...|errors=...|seconds=..."
std::string result_line(const SweepResult& result, const std::string& pci_bus_id, const std::string& profile_name,
                        std::uint64_t locked_bytes);

// What the JSON report and the metrics tell of the run besides its result.
RunFacts describe_run(const WizardSession& session, int index, const TestSettings& settings, const std::string& started);
