// Runs a SweepPlan over one allocation of a borrowed MemoryBackend: fill,
// optional device-side replication, chunked read-back and comparison. It
// never prints; callers watch it through the callbacks and the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error_map.h"
#include "engine/hardware_fault.h"
#include "engine/memory_backend.h"
#include "engine/sweep/residency_check.h"
#include "engine/test_patterns.h"

struct SweepCallbacks {
    std::function<void(const std::string&)> on_status;  // start of each pass
    std::function<void(const std::string&)> on_detail;  // write and replication timing
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;  // after each verified chunk
    std::function<void(std::uint64_t mismatches)> on_pass_verified;  // a pass's wrong words, once verified
};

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

struct PassResult {
    std::string pattern_name;
    std::uint32_t value = 0;
    std::int32_t sweep = 0;
    std::uint64_t bytes_verified = 0;
    double write_seconds = 0;
    double replicate_seconds = 0;
    double verify_seconds = 0;
    std::uint64_t mismatches = 0;
    std::vector<Mismatch> first_mismatches;  // at most 12, in the order found
    std::vector<MaskCount> xor_masks;        // at most 32, in the order first seen
    std::vector<BitCount> bit_counts;        // one per (bit, level read)
    ErrorMap error_map{};                    // filled when the plan diagnoses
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

struct SweepResult {
    bool completed = false;  // neither aborted nor ended by an error
    bool aborted = false;
    bool stopped_on_failure = false;
    std::string error;
    std::vector<PassResult> passes;  // includes a last pass cut short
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
    // Which parts of the buffer the device served as its own memory, timed
    // after the run's first fill of a constant pattern.
    ResidencyCheck residency;
};

// Counts one mismatching word into the pass's bounded statistics. The
// engine itself counts through a MismatchTally per stretch of words.
void record_mismatch(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual);

class SweepEngine {
public:
    // `backend` is borrowed and must outlive the engine's runs; `stop_flag`
    // (may be null) is read between chunks, and within a chunk after every
    // 64 MiB compared, and may be set from another thread. The comparison of
    // a large chunk is shared with worker threads that live for one run.
    SweepEngine(MemoryBackend* backend, const std::atomic<bool>* stop_flag, SweepCallbacks callbacks);

    SweepResult run_sweep(const SweepPlan& plan);

private:
    struct Buffers;
    // Offset and length of a chunk that failed, and the data bits first
    // found wrong in it.
    struct ChunkSpan {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint32_t new_bits = 0;
    };
    struct Screening {
        DeviceScreen* screen = nullptr;  // null: every pass verifies on the host
        bool offered = false;            // the backend has a device screen
        bool proven = false;
        bool used = false;  // a pass was verified on the device
        bool required = false;  // giving the screen up ends the run
        bool restart_failed = false;
    };

    bool stop_seen() const;
    // What the run is working on, named in a hardware fault's failure line.
    void work_on(const char* stage, std::uint64_t first, std::uint64_t end);
    // Whether the backend's last failure was the hardware's (hardware_faults.cpp).
    bool hardware_signalled();
    // Turns the failure that ended the run into a hardware fault when the
    // backend says it was one; the run's error then goes.
    void classify_failure(SweepResult& result);
    // Once per run, after a fill of `pattern` (a constant one): the
    // residency check. False ends the run, as a failed write does.
    bool check_residency_once(const TestPattern& pattern, bool& done, SweepResult& result);
    // Bytes a diagnosed pass may read a second time.
    static std::uint64_t second_read_budget(std::uint64_t size, std::uint64_t chunk);
    bool open_buffers(std::uint64_t chunk, std::size_t chunk_words, Buffers& buffers, std::string& error);
    bool open_read_buffers(Buffers& buffers, std::string& error);
    bool write_pattern(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers, Screening& screening,
                       SweepResult& result);
    bool verify_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, bool diagnose,
                     Buffers& buffers, std::string& error);
    // Reads one chunk back and records its mismatches into the pass; a
    // diagnosed pass maps them and, while `second_reads` (bytes) allows,
    // reads a failing chunk again.
    bool verify_chunk(PassResult& pass, const TestPattern& pattern, std::uint64_t offset, std::uint64_t length,
                      bool diagnose, std::uint64_t& second_reads, Buffers& buffers, std::string& error);

    // The complement check (complement_check.cpp) of a failing pass that
    // ends the run, over `chunks`, with `words` (a chunk) to work in. False
    // ends the run with `error`.
    bool check_complement(PassResult& pass, const TestPattern& pattern, const std::vector<ChunkSpan>& chunks,
                          std::uint32_t* words, std::string& error);

    // The device path (screened_verify.cpp): the backend's device screen,
    // once it has proved itself, verifies the pass and the host reads back
    // only the chunks it flags.
    bool start_screening(std::uint64_t chunk, VerifyOn verify_on, Screening& screening, std::string& error);
    bool prove_screening(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers, Screening& screening,
                         std::string& error);
    bool screened_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, const SweepPlan& plan,
                       Buffers& buffers, Screening& screening, std::string& error);
    // Hands the run to the host path, or, when the device path is required,
    // ends it: false with `error` set.
    bool give_up_screening(Screening& screening, const std::string& why, std::string& error);
    // After the screen was given up: a device that its failure left broken
    // is started afresh, with new read buffers. False ends the run.
    bool restart_device(Buffers& buffers, Screening& screening, bool& memory_lost, std::string& error);
    // Writes the pass's pattern again over memory that was lost, and copies
    // it again when the pass copies. False ends the run; an empty `error`
    // means a stop request.
    bool rewrite_pass(const TestPattern& pattern, std::uint64_t chunk, bool replicate, Buffers& buffers,
                      Screening& screening, std::string& error);

    MemoryBackend* backend;
    const std::atomic<bool>* stop_flag;
    SweepCallbacks callbacks;
    struct Worksite {
        const char* stage = "";
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::int32_t pass = 0;
        std::string pattern;
    };
    Worksite worksite;
};
