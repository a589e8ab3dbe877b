// Verification on the device itself, offered by a backend that can run its
// own kernels. It screens: it counts wrong words and bits and says which
// chunks held them, and the host path then reads those chunks to tell
// exactly what was wrong. Every failing operation returns false with one
// line in `error`; the sweep then verifies on the host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/test_patterns.h"

struct ScreenFindings {
    std::uint64_t mismatches = 0;
    std::array<std::uint64_t, 32> read_as_1{};  // per data bit: read 1 where 0 was written
    std::array<std::uint64_t, 32> read_as_0{};  // per data bit: read 0 where 1 was written
    std::vector<std::uint64_t> flagged_chunks;  // ascending indices of chunks of `chunk_bytes`
};

class DeviceScreen {
public:
    virtual ~DeviceScreen() = default;
    // Readies the screen for the current allocation, verified in chunks of
    // `chunk_bytes` (a multiple of 4). Clears the findings.
    virtual bool prepare(std::uint64_t chunk_bytes, std::string& error) = 0;
    virtual bool clear(std::string& error) = 0;
    // Clears as `clear` does, after writing the screen's working memory (its
    // counters and chunk flags) with known words and reading each back, so
    // that a fault there cannot silence a finding. `disagreement` says what
    // did not read back as written; the findings are then not to be trusted.
    virtual bool clear_checked(std::string& disagreement, std::string& error) = 0;
    // Verifies [offset, offset + bytes) against the pattern; findings add up
    // until `clear`. Returns when the device has done the work.
    virtual bool screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern, std::string& error) = 0;
    virtual bool collect(ScreenFindings& findings, std::string& error) = 0;
    // Writes the address pattern (each word its index mod 2^32) over
    // [offset, offset + bytes) on the device.
    virtual bool fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error) = 0;
};
