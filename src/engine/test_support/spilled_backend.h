// Test support: memory of which only a first part is VRAM, the rest served
// from system memory at the link's rate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/memory_backend.h"

// A device without storage whose fills take a scripted device time: VRAM
// at 1 TB/s up to `vram_end`, host-backed behind it and served at the
// link's rate, which its timed reads show too. It reads back what the last
// fill or the address pattern left, so that large buffers cost the tests no
// memory. The first timings of the slices in `busy_host` (offset: how many)
// take 2 ms longer, as when the host held a timing up.
class SpilledBackend : public MemoryBackend {
public:
    SpilledBackend(std::uint64_t vram_end, double link_rate) : vram_end(vram_end), link_rate(link_rate) {}

    std::string name() const override { return "spilled"; }
    bool allocate(std::uint64_t bytes, std::string&) override
    {
        allocated = bytes;
        return true;
    }
    std::uint64_t size() const override { return allocated; }
    void release() override { allocated = 0; }
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string&) override
    {
        if (offset == 0 && word_count == allocated / 4) {
            holds_addresses = false;
            held = value;
        }
        fill_values.push_back(value);
        return true;
    }
    bool write(std::uint64_t, const void*, std::uint64_t, std::string&) override
    {
        holds_addresses = true;  // the sweep writes only the address pattern
        return true;
    }
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string&) override
    {
        auto* words = static_cast<std::uint32_t*>(out);
        for (std::uint64_t i = 0; i < bytes / 4; ++i)
            words[i] = holds_addresses ? static_cast<std::uint32_t>(offset / 4 + i) : held;
        return true;
    }
    bool replicate(std::string&) override { return true; }

    bool can_time_fills() const override { return allocated > 0; }
    std::string host_memory_reason() const override { return host_memory; }
    bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                     std::uint32_t value, FillTimes& times, std::string& error) override
    {
        times = FillTimes{};
        times.by_waiting = by_waiting;
        if (by_waiting) times.why_waiting = "the driver has no events";
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            times.at = ranges[k];
            if (++timings == fail_at_call) {
                error = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
                failed = true;
                return false;
            }
            if (timings == stop_at_call && stop != nullptr)
                stop->store(true);
            fills += repeats[k];
            times.seconds.push_back(repeats[k] * device_seconds(ranges[k]) + host_delay(ranges[k].offset));
            fill(ranges[k].offset, ranges[k].bytes / 4, value, error);
        }
        return true;
    }
    bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                    std::string& error) override
    {
        seconds = static_cast<double>(bytes) / link_rate;
        return read(offset, out, bytes, error);
    }
    bool hardware_signal(HardwareSignal& signal) override
    {
        if (!failed || !signals_faults)
            return false;
        signal.call = "cuMemsetD32";
        signal.code = 214;
        signal.text = "cuMemsetD32 failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        return true;
    }

    double device_seconds(const ByteRange& range) const
    {
        const std::uint64_t end = range.offset + range.bytes;
        const std::uint64_t in_vram = end <= vram_end ? range.bytes : range.offset >= vram_end ? 0 : vram_end - range.offset;
        return 1e-12 * static_cast<double>(in_vram) + static_cast<double>(range.bytes - in_vram) / link_rate;
    }
    double host_delay(std::uint64_t offset)
    {
        auto busy = busy_host.find(offset);
        return busy != busy_host.end() && busy->second-- > 0 ? 0.002 : 0.0;
    }

    std::uint64_t vram_end;
    double link_rate;
    bool by_waiting = false;
    std::string host_memory;  // host_memory_reason()
    std::uint64_t allocated = 0;
    bool holds_addresses = false;
    std::uint32_t held = 0;
    std::vector<std::uint32_t> fill_values;
    int timings = 0;  // timings of a slice
    std::uint64_t fills = 0;  // fills of a slice, repeats included
    std::map<std::uint64_t, int> busy_host;
    int fail_at_call = 0;
    bool failed = false;
    bool signals_faults = false;
    int stop_at_call = 0;
    std::atomic<bool>* stop = nullptr;
};
