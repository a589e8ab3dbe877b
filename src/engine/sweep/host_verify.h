// Verification on the host: the allocation, or one chunk of it, is read
// back and compared with the pattern. A diagnosed pass maps where its wrong
// words lie and reads its first failing chunks a second time; every failing
// chunk within the second read's budget is noted for the complement check.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sweep/failing_chunks.h"
#include "engine/sweep/host_buffers.h"
#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

class HostVerifier {
public:
    HostVerifier(SweepContext& run, HostBuffers& buffers, std::uint64_t chunk, bool diagnose, FailingChunks& failing);

    // Reads the whole allocation back, which starts the failing chunks
    // afresh. On false, an empty `error` means a stop request; otherwise it
    // holds the backend's text. With lent buffers the read of the next
    // chunk runs while this one is compared.
    bool verify_pass(PassResult& pass, const TestPattern& pattern, std::string& error);
    // Reads one chunk back on its own, as the device path does for the
    // chunks its screen flagged; `second_reads` is what the pass may still
    // read a second time, in bytes.
    bool verify_chunk(PassResult& pass, const TestPattern& pattern, std::uint64_t offset, std::uint64_t length,
                      std::uint64_t& second_reads, std::string& error);

private:
    // What the pass had found before a chunk was compared.
    struct Before {
        std::uint64_t mismatches = 0;
        std::uint32_t bits = 0;
    };

    bool expect(const TestPattern& pattern);
    Before before(const PassResult& pass) const;
    std::size_t compare_chunk(PassResult& pass, bool constant, const std::uint32_t* read, std::uint64_t offset,
                              std::size_t words, bool stoppable);
    bool note_failing(PassResult& pass, const TestPattern& pattern, const std::uint32_t* read, std::uint64_t offset,
                      std::uint64_t length, const Before& before, std::uint64_t& second_reads, std::string& error);

    SweepContext& run;
    HostBuffers& buffers;
    std::uint64_t chunk;
    bool diagnose;
    FailingChunks& failing;
};
