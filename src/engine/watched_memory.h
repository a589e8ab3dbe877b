// A card's memory with every call into its driver watched (call_watch.h):
// the sweep uses it as it would the card's own backend, so it forwards every
// operation of MemoryBackend and DeviceScreen. Once the card is given up,
// each call is refused at once.
#pragma once

#include <map>
#include <memory>

#include "engine/call_watch.h"
#include "engine/device_screen.h"
#include "engine/memory_backend.h"

class WatchedMemory : public MemoryBackend {
public:
    // `watch` must outlive the object.
    WatchedMemory(std::unique_ptr<MemoryBackend> inner, CallWatch& watch);

    std::string name() const override { return inner_->name(); }
    bool allocate(std::uint64_t bytes, std::string& error) override;
    std::uint64_t size() const override { return inner_->size(); }
    std::uint64_t largest_fit() const override { return inner_->largest_fit(); }
    void release() override;
    bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override;
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    bool replicate(std::string& error) override;
    bool can_time_fills() const override { return inner_->can_time_fills(); }
    std::uint64_t host_staging_bytes() const override { return inner_->host_staging_bytes(); }
    bool timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                     std::uint32_t value, FillTimes& times, std::string& error) override;
    bool timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                    std::string& error) override;
    std::string host_memory_reason() const override { return inner_->host_memory_reason(); }
    DeviceScreen* device_screen() override;
    bool recover_device(bool& memory_lost, std::string& error) override;
    bool hardware_signal(HardwareSignal& signal) override { return inner_->hardware_signal(signal); }
    bool open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                           std::string& note) override;
    void close_read_buffers() override;
    bool start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override;
    bool wait_reads(std::string& error) override;
    bool wait_read(const void* out, std::string& error) override;

private:
    // False, with the reason, once the card is given up.
    bool still_watched(std::string& error) const;
    std::uint64_t bytes_in_flight() const;

    // The device screen's calls, watched the same way.
    class Screen : public DeviceScreen {
    public:
        Screen(DeviceScreen& inner, const WatchedMemory& memory) : inner_(inner), memory_(memory) {}
        bool prepare(std::uint64_t chunk_bytes, std::string& error) override;
        bool clear(std::string& error) override;
        bool clear_checked(std::string& disagreement, std::string& error) override;
        bool screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern,
                    std::string& error) override;
        bool collect(ScreenFindings& findings, std::string& error) override;
        bool fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error) override;

    private:
        DeviceScreen& inner_;
        const WatchedMemory& memory_;
    };

    std::unique_ptr<MemoryBackend> inner_;
    CallWatch& watch_;
    std::unique_ptr<Screen> screen_;
    std::map<const void*, std::uint64_t> reads_in_flight_;  // started reads by buffer
};
