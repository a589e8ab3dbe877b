// The system's own account of where one card's test buffer lives, read as
// the test goes: before the allocation, after it, and at the end of each
// sweep. Only Windows keeps one; elsewhere and in demo mode nothing is asked
// and the record stays empty.
#pragma once

#include <cstdint>

#include "engine/memory_backend.h"
#include "engine/sweep/system_residency.h"

class Bench;

class ResidencyAccount {
public:
    ResidencyAccount(const Bench& bench, int index);
    // One reading, with the staging the backend holds now.
    void note(const MemoryBackend& backend);
    // The record judged over the buffer; empty when nothing was asked.
    SystemResidency judged(std::uint64_t buffer_bytes);

private:
    ReadSegmentUsage read_;
    SystemResidency record_;
};
