#include "engine/test_support/simulated_backend.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// True when [offset, offset + bytes) lies inside [0, size), written so that
// a huge offset or count cannot wrap around.
bool range_inside(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size)
{
    return offset <= size && bytes <= size - offset;
}

}  // namespace

SimulatedMemoryBackend::SimulatedMemoryBackend(std::vector<Fault> faults)
    : faults(std::move(faults)), reads_of_fault(this->faults.size(), 0)
{
}

std::string SimulatedMemoryBackend::name() const
{
    return "simulated device";
}

bool SimulatedMemoryBackend::allocate(std::uint64_t bytes, std::string& error)
{
    if (bytes == 0) {
        error = "requested allocation size is zero";
        return false;
    }
    const std::uint64_t words = bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
    // Running out of host memory is reported, not thrown at the caller.
    try {
        std::vector<std::uint32_t>().swap(storage);  // give the old region up first
        storage.resize(static_cast<std::size_t>(words));
    } catch (const std::bad_alloc&) {
        error = "not enough host memory for the simulated allocation";
        return false;
    } catch (const std::length_error&) {
        error = "not enough host memory for the simulated allocation";
        return false;
    }
    return true;
}

std::uint64_t SimulatedMemoryBackend::size() const
{
    return static_cast<std::uint64_t>(storage.size()) * 4;
}

void SimulatedMemoryBackend::release()
{
    storage.clear();
}

bool SimulatedMemoryBackend::fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value,
                                  std::string& error)
{
    const std::uint64_t words = storage.size();
    if (offset % 4 != 0 || offset / 4 > words || word_count > words - offset / 4) {
        error = "fill range outside the allocation";
        return false;
    }
    if (word_count == 0)
        return true;  // an empty allocation has no storage to point into
    std::uint32_t* first = storage.data() + offset / 4;
    if (value == 0)
        std::memset(first, 0, static_cast<std::size_t>(word_count) * 4);
    else
        std::fill_n(first, static_cast<std::size_t>(word_count), value);
    return true;
}

bool SimulatedMemoryBackend::write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error)
{
    if (!range_inside(offset, bytes, size())) {
        error = "write range outside the allocation";
        return false;
    }
    if (bytes != 0)
        std::memcpy(reinterpret_cast<unsigned char*>(storage.data()) + offset, data, static_cast<std::size_t>(bytes));
    return true;
}

bool SimulatedMemoryBackend::read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    if (!range_inside(offset, bytes, size())) {
        error = "read range outside the allocation";
        return false;
    }
    if (bytes == 0)
        return true;
    std::memcpy(out, reinterpret_cast<const unsigned char*>(storage.data()) + offset, static_cast<std::size_t>(bytes));
    if (offset % 4 == 0 && !faults.empty())
        apply_faults(offset, static_cast<unsigned char*>(out), bytes / 4);
    return true;
}

void SimulatedMemoryBackend::apply_faults(std::uint64_t offset, unsigned char* out, std::uint64_t word_count)
{
    const std::uint64_t total = size();
    const std::uint64_t r0 = offset / 4;
    const std::uint64_t r1 = r0 + word_count;
    for (std::size_t f = 0; f < faults.size(); ++f) {
        const Fault& fault = faults[f];
        if (fault.bit > 31)
            continue;
        if (fault.offset >= total)
            continue;  // wholly beyond the allocation
        std::uint64_t end = total;
        if (fault.length != 0 && fault.length < total - fault.offset)
            end = fault.offset + fault.length;
        // A fault that starts or ends inside a word covers the whole word.
        const std::uint64_t f0 = fault.offset / 4;
        const std::uint64_t f1 = end / 4 + (end % 4 != 0 ? 1 : 0);
        const std::uint64_t first = std::max(r0, f0);
        const std::uint64_t last = std::min(r1, f1);
        if (first >= last)
            continue;
        const std::uint64_t read_number = reads_of_fault[f]++;
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (fault.kind == FaultKind::Changing) {
            // Another nonzero garbage mask on every read of the word.
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t mask = static_cast<std::uint32_t>((read_number + 1) * 0x9E3779B1u + (first + i) * 0x85EBCA6Bu);
                if (mask == 0)
                    mask = 1;
                std::uint32_t word;
                unsigned char* at = out + (first - r0 + i) * 4;
                std::memcpy(&word, at, 4);
                word ^= mask;
                std::memcpy(at, &word, 4);
            }
            continue;
        }
        if (fault.kind == FaultKind::Flaky && read_number % 2 != 0)
            continue;
        // Words are little-endian, so the bit lives in one byte of each word;
        // touching that byte alone suits a caller's buffer of any alignment.
        const unsigned char mask = static_cast<unsigned char>(1u << (fault.bit % 8));
        unsigned char* byte = out + (first - r0) * 4 + fault.bit / 8;
        for (std::size_t i = 0; i < count; ++i, byte += 4) {
            if (fault.kind == FaultKind::Flaky)
                *byte = static_cast<unsigned char>(*byte ^ mask);
            else if (fault.value)
                *byte = static_cast<unsigned char>(*byte | mask);
            else
                *byte = static_cast<unsigned char>(*byte & ~mask);
        }
    }
}

bool SimulatedMemoryBackend::replicate(std::string& error)
{
    std::uint64_t half = 0;
    if (!replication_half(size(), half, error)) return false;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(storage.data());
    std::memcpy(bytes + half, bytes, static_cast<std::size_t>(half));
    return true;
}
