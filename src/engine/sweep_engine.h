// Runs a SweepPlan over one allocation of a borrowed MemoryBackend: fill,
// optional device-side replication, chunked read-back and comparison. It
// never prints; callers watch it through the callbacks and the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/error_map.h"
#include "engine/memory_backend.h"
#include "engine/residency_check.h"
#include "engine/test_patterns.h"

struct SweepCallbacks {
    std::function<void(const std::string&)> on_status;  // start of each pass
    std::function<void(const std::string&)> on_detail;  // write and replication timing
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;  // after each verified chunk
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
struct SecondReadCounts {
    std::uint64_t stored = 0;
    std::uint64_t read_only = 0;
    std::uint64_t changing = 0;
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
};

struct SweepResult {
    bool completed = false;  // neither aborted nor ended by an error
    bool aborted = false;
    bool stopped_on_failure = false;
    std::string error;
    std::vector<PassResult> passes;  // includes a last pass cut short
    std::uint64_t bytes_verified = 0;
    std::int32_t passes_done = 0;
    double elapsed_seconds = 0;
    // Where the passes were verified, for a backend that offers a device
    // screen: "GPU", "host", or "GPU, then host" when the device path was
    // given up during the run. Empty for a backend without one.
    std::string verified_on;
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
    struct Screening {
        DeviceScreen* screen = nullptr;  // null: every pass verifies on the host
        bool offered = false;            // the backend has a device screen
        bool proven = false;
        bool used = false;  // a pass was verified on the device
    };

    bool stop_seen() const;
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

    // The device path (screened_verify.cpp): the backend's device screen,
    // once it has proved itself, verifies the pass and the host reads back
    // only the chunks it flags.
    void start_screening(std::uint64_t chunk, Screening& screening);
    bool prove_screening(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers, Screening& screening,
                         std::string& error);
    bool screened_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, const SweepPlan& plan,
                       Buffers& buffers, Screening& screening, std::string& error);
    void give_up_screening(Screening& screening, const std::string& why);
    // After the screen was given up: a device that its failure left broken
    // is started afresh, with new read buffers. False ends the run.
    bool restart_device(Buffers& buffers, bool& memory_lost, std::string& error);
    // Writes the pass's pattern again over memory that was lost, and copies
    // it again when the pass copies. False ends the run; an empty `error`
    // means a stop request.
    bool rewrite_pass(const TestPattern& pattern, std::uint64_t chunk, bool replicate, Buffers& buffers,
                      Screening& screening, std::string& error);

    MemoryBackend* backend;
    const std::atomic<bool>* stop_flag;
    SweepCallbacks callbacks;
};
