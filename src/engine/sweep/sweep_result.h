// What a sweep records: per pass, the wrong words found and the evidence
// about their bits; per run, how it ended. The verdict is drawn from these
// afterwards (mismatch_analysis.h), never by the sweep itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error_map.h"
#include "engine/hardware_fault.h"
#include "engine/sweep/fault_regions.h"
#include "engine/sweep/residency_check.h"
#include "engine/sweep/system_residency.h"

struct Mismatch {
    std::uint64_t offset = 0;  // bytes from the start of the allocation
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
};

struct MaskCount {
    std::uint32_t mask = 0;  // expected XOR actual
    std::uint64_t count = 0;
};

struct BitCount {
    std::uint32_t bit = 0;
    std::uint32_t value = 0;  // the level read: 1 or 0
    std::uint64_t count = 0;
};

// The mismatching words of a pass read a second time, without rewriting
// them: wrong again with the same value (stored wrong), right this time
// (only read wrong), or wrong with another value (changing).
// Per data bit, whether a wrong bit was wrong again at the same level on
// the second read (`bits_repeated`) or not (`bits_not_repeated`).
struct SecondReadCounts {
    std::uint64_t stored = 0;
    std::uint64_t read_only = 0;
    std::uint64_t changing = 0;
    std::uint32_t bits_repeated = 0;
    std::uint32_t bits_not_repeated = 0;
};

// A pass that ends a run on its failure writes the complement of its pattern
// over the chunks that failed (at most those the second read covers) and
// verifies them, so that every failing bit has been written at both levels.
struct ComplementCheck {
    std::uint64_t bytes_verified = 0;
    std::uint64_t mismatches = 0;
    std::vector<BitCount> bit_counts;  // one per (bit, level read)
    // Data bits written at both levels at words where they were found wrong:
    // those the pass found wrong in the chunks the check wrote, and those the
    // check itself found wrong.
    std::uint32_t both_levels = 0;
    RegionList regions;  // where the check found wrong words
};

// Wrong words the GPU check counted that the host's reading of the same
// memory did not find. Its counters live in the card's own memory and had
// just proved themselves, so either way the card misbehaved: the words are
// counted into the pass, and their bits are classed as unstable.
struct ScreenOnlyFindings {
    std::uint64_t mismatches = 0;
    std::uint32_t bits = 0;
    std::string disagreement;  // how the GPU's count and the host's differed
};

// What a record of several clean passes of one pattern adds (see
// pass_list_bound.h): the passes it stands for, the last of them, and the
// fastest and slowest fill and verify among them.
struct PassSummary {
    bool is_summary = false;
    std::int32_t passes = 1;
    std::int32_t last_number = 0;
    std::int32_t last_sweep = 0;
    double fastest_write_seconds = 0;
    double slowest_write_seconds = 0;
    double fastest_verify_seconds = 0;
    double slowest_verify_seconds = 0;
};

struct PassResult {
    std::string pattern_name;
    std::uint32_t value = 0;
    std::int32_t sweep = 0;
    std::int32_t number = 0;     // in the run, from 1; a summary's first pass
    double begun_seconds = 0;    // after the sweep began
    PassSummary summary;         // a summary's sums stand in the fields below
    std::uint64_t bytes_verified = 0;
    double write_seconds = 0;
    double replicate_seconds = 0;
    double verify_seconds = 0;
    // The pass's rates: a fill of the same bytes each pass, timed by the
    // device (0: not timed so), and its verification, timed by the host.
    double fill_bytes_per_second = 0;
    double verify_bytes_per_second = 0;
    std::uint64_t mismatches = 0;
    std::vector<Mismatch> first_mismatches;  // at most 12, in the order found
    std::vector<MaskCount> xor_masks;        // at most 32, in the order first seen
    std::vector<BitCount> bit_counts;        // one per (bit, level read)
    ErrorMap error_map{};                    // filled when the plan diagnoses
    RegionList regions;                      // where the wrong words are; moved into the run's
    SecondReadCounts second_read;            // likewise
    // Data bits a constant pattern wrote at 0 and at 1, at every word. The
    // address pattern's levels differ from word to word: at a failing word
    // they are the bits of its index, noted below.
    std::uint32_t wrote_0 = 0;
    std::uint32_t wrote_1 = 0;
    bool wrote_word_indices = false;
    // Per data bit: found wrong at a word whose index (mod 2^32) has that
    // bit at 1, or at 0.
    std::uint32_t wrong_at_index_1 = 0;
    std::uint32_t wrong_at_index_0 = 0;
    ComplementCheck complement;
    ScreenOnlyFindings screen_only;
};

// Passes' device-timed fill rates, kept apart from the pass list, which
// folds a long run's clean passes into summaries: a soak of any length
// keeps its rates evenly over its passes (pass_rate.h), for the
// throughput-fall check and the page's chart.
struct PassRate {
    std::int32_t pass = 0;  // the first pass the point stands for
    double fill_bytes_per_second = 0;
};
struct FillRates {
    std::vector<PassRate> points;
    std::int32_t stride = 1;  // passes a point stands for
    double pending_sum = 0;   // the timed passes not yet a point
    std::int32_t pending = 0;
    std::int32_t pending_first = 0;
};

// How the run ended is recorded here as it happened; verdict() in
// mismatch_analysis.h weighs it against what the passes found.
struct SweepResult {
    bool completed = false;  // neither aborted nor ended by an error or a signalled fault
    bool aborted = false;    // a stop request ended the run
    // The plan stops with the sweep of a failing pass, and one failed before
    // its last sweep.
    bool stopped_on_failure = false;
    std::string error;       // the one line of what ended the run; empty for a signalled fault
    // Every pass of the first minutes, then summaries (pass_list_bound.h);
    // the newest pass, a last one cut short included, is always whole.
    std::vector<PassResult> passes;
    FillRates fill_rates;  // every timed pass's rate, bounded
    std::uint64_t bytes_verified = 0;  // over every pass, a last one cut short included
    std::int32_t passes_done = 0;
    double elapsed_seconds = 0;
    // Where the passes were verified, for a backend that offers a device
    // screen: "GPU", "host", or "GPU, then host" when the device path was
    // given up during the run. Empty for a backend without one.
    std::string verified_on;
    // Faults the card signalled: one that ended the run, and any its own ECC
    // records show (added after the run); each makes the verdict a failure.
    std::vector<HardwareFault> hardware_faults;
    std::vector<std::string> warnings;  // the card's records that call for a look
    // A device whose kernel failed could not be started afresh and shown to
    // work again; only a run verified on the host can tell about the card.
    bool restart_unconfirmed = false;
    // Where the passes and their complement checks found wrong words.
    RegionList regions;
    // Which parts of the buffer the device served as its own memory, timed
    // after the run's first fill of a constant pattern.
    ResidencyCheck residency;
    // The system's own account of where the buffer lived (Windows), read
    // before and after the allocation and at the end of each sweep.
    SystemResidency system_residency;
};

// Bytes of the buffer that were not VRAM: by the timing check or by the
// system's account, whichever found more.
std::uint64_t not_vram_bytes(const SweepResult& result);
// Of the bytes verified over the whole passes, those that were VRAM.
std::uint64_t vram_bytes_verified(const SweepResult& result);

// Counts one mismatching word into the pass's bounded statistics. The
// sweep itself counts through a MismatchTally per stretch of words
// (mismatch_tally.cpp, which defines this).
void record_mismatch(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual);
