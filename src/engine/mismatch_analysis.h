// Turns a SweepResult into the verdict and the figures people act on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sweep/sweep_engine.h"

enum class Verdict { Pass, Fail, Aborted, Error };

// "PASS", "FAIL", "ABORTED" or "ERROR".
const char* verdict_word(Verdict verdict);

struct PatternRow {
    std::string pattern_name;
    std::int32_t passes = 0;
    std::uint64_t bytes_verified = 0;
    std::uint64_t mismatches = 0;
    double verify_seconds = 0;
};

// Verification throughput of a row; 0 when no time was measured.
double row_rate(const PatternRow& row);

// A bit seen wrong in one direction only is stuck when the evidence holds:
// the run wrote it at both levels at the words where it was wrong, and its
// wrong reads were wrong again on the second read (where they were read a
// second time). Otherwise it is unstable: also a bit the GPU check saw
// wrong that the host's reading did not. The counts include what the
// complement check found, and a bit only it found wrong is listed too.
struct BitVerdict {
    std::int32_t bit = 0;
    bool read_as_1 = false;  // seen at 1 where 0 was written
    std::uint64_t count_1 = 0;
    bool read_as_0 = false;  // seen at 0 where 1 was written
    std::uint64_t count_0 = 0;
    bool stuck = false;
};

// "stuck at 1", "stuck at 0" or "unstable".
const char* bit_class(const BitVerdict& bit);

struct ResultAnalysis {
    std::vector<PatternRow> pattern_rows;     // one per pattern name, first appearance first
    std::vector<BitVerdict> bit_verdicts;     // ascending bit order
    std::vector<Mismatch> first_mismatches;   // at most 8 for the whole run
    std::vector<MaskCount> xor_masks;         // the run's first 32 masks, each summed over the passes
    ErrorMap error_map{};                     // summed over the passes
    RegionList regions;                       // the run's, as the sweep recorded them
    SecondReadCounts second_read;             // likewise
    ComplementCheck complement;               // likewise; bit counts left empty
    ScreenOnlyFindings screen_only;           // likewise; the first pass's disagreement
    // Most wrong words read a second time held another wrong value: the
    // memory holds nothing it is given.
    bool dead_memory = false;
};

std::uint64_t total_mismatches(const SweepResult& result);
// Whether any pass, or its complement check, found a wrong word.
bool wrong_words_found(const SweepResult& result);
// The verdict, decided here and nowhere else from what the run recorded.
// The sweep records a fault the card signalled, the wrong words it found,
// an error, a stop, however it ended; what the card showed outweighs how
// the run ended. The first row that holds gives the verdict:
//
//   what the run recorded                                 verdict
//   1. a fault the card signalled (hardware_faults)       FAIL
//   2. a wrong word, by a pass or its complement check    FAIL
//   3. an error (error)                                   ERROR
//   4. a stop request (aborted)                           ABORTED
//   5. a run that completed (completed)                   PASS
//   6. anything else (a result no run filled in)          ERROR
Verdict verdict(const SweepResult& result);
bool passed(const SweepResult& result);
// What ended the run: "plan" (it ran every sweep it planned), "failing-sweep"
// (the sweep of its first failing pass ended; the rest of the plan did not
// run), "stop" (a stop request), "card-fault" (a fault the card signalled)
// or "error".
const char* run_ended_by(const SweepResult& result);
// "setup failed: <error>" or "mismatches=<n>".
std::string result_summary(const SweepResult& result);
ResultAnalysis analyse(const SweepResult& result);

// "bit 3", "bits 3, 7" or "none".
std::string describe_bits(std::uint32_t mask);
// "3, 20"; empty for an empty list.
std::string join_numbers(const std::vector<std::int32_t>& numbers);
