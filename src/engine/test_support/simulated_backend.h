// Host-memory stand-in for a GPU allocation, with data bits corrupted on
// their way back to the caller. Serves demo mode, the self-test and the
// engine's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/memory_backend.h"

enum class FaultKind {
    Stuck,     // the bit reads at `value` whatever was stored
    Flaky,     // the bit reads inverted on every other read of the range, the first included
    Changing,  // the whole word reads as different garbage on every read of the range
};

// Faults never change what is stored, only what a read hands back.
struct Fault {
    std::uint32_t bit = 0;     // data bit of a word; above 31 the fault is inert
    bool value = false;        // true: stuck at 1, false: stuck at 0
    std::uint64_t offset = 0;  // first affected byte
    std::uint64_t length = 0;  // affected bytes; 0 runs to the end of the allocation
    FaultKind kind = FaultKind::Stuck;
};

class SimulatedMemoryBackend : public MemoryBackend {
public:
    explicit SimulatedMemoryBackend(std::vector<Fault> faults = {});

    std::string name() const override;
    bool allocate(std::uint64_t bytes, std::string& error) override;
    std::uint64_t size() const override;
    void release() override;
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override;
    // Faults act on the copy handed back, only for reads at a word boundary.
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    // Copies the lower half onto the upper half.
    bool replicate(std::string& error) override;

private:
    void apply_faults(std::uint64_t offset, unsigned char* out, std::uint64_t word_count);

    std::vector<std::uint32_t> storage;
    std::vector<Fault> faults;
    std::vector<std::uint64_t> reads_of_fault;  // reads that reached each fault's range
};
