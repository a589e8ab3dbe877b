// A test run's helpers: the allocation step-down and the log's result line.
#pragma once

#include <cstdint>
#include <string>

#include "console/output_sink.h"
#include "report/json_report.h"

class MemoryBackend;
class Bench;
struct SweepResult;
struct TestSettings;

// The profile's name as one word, as the RESULT line has it: "Heat soak"
// becomes Heat_soak.
std::string profile_word(const std::string& name);

// Advice when too little VRAM is free for any test.
void print_close_other_applications(OutputSink& out);

// The next size to ask for after a refused allocation: what the backend
// said would fit (MemoryBackend::largest_fit), else 85 %, down to a
// multiple of 4096, and the floor (minimum_test_bytes) last. 0 when no
// further attempt should be made.
std::uint64_t next_attempt_size(std::uint64_t refused_bytes, std::uint64_t largest_fit = 0);

// Allocates `bytes`, stepping down after each refusal and printing each
// refusal and retry. On success `bytes` holds the size locked.
bool allocate_with_step_down(MemoryBackend& backend, std::uint64_t& bytes, OutputSink& out);

// What stopped a sweep: "Ctrl+C", or the session ending around it.
std::string stop_cause();

// "RESULT|PASS|device=...|profile=...|bytes=...|errors=...|seconds=..."
std::string result_line(const SweepResult& result, const std::string& pci_bus_id, const std::string& profile_name,
                        std::uint64_t locked_bytes);

// What the JSON report and the metrics tell of the run besides its result.
// `log_path`: the log the run writes to; empty when it has none.
RunFacts describe_run(const Bench& bench, int index, const TestSettings& settings, const std::string& started,
                      const std::string& log_path);
