#include "engine/watched_memory.h"

#include <numeric>

WatchedMemory::WatchedMemory(std::unique_ptr<MemoryBackend> inner, CallWatch& watch)
    : inner_(std::move(inner)), watch_(watch)
{
}

bool WatchedMemory::still_watched(std::string& error) const
{
    if (!watch_.given_up()) return true;
    error = "the GPU stopped responding";
    return false;
}

std::uint64_t WatchedMemory::bytes_in_flight() const
{
    std::uint64_t bytes = 0;
    for (const auto& read : reads_in_flight_) bytes += read.second;
    return bytes;
}

bool WatchedMemory::allocate(std::uint64_t bytes, std::string& error)
{
    screen_.reset();
    reads_in_flight_.clear();
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "allocating", bytes);
    return inner_->allocate(bytes, error);
}

void WatchedMemory::release()
{
    screen_.reset();
    reads_in_flight_.clear();
    if (watch_.given_up()) return;
    const WatchedCall call(&watch_, "releasing", inner_->size());
    inner_->release();
}

bool WatchedMemory::fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "filling", word_count * 4);
    return inner_->fill(offset, word_count, value, error);
}

bool WatchedMemory::write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "writing", bytes);
    return inner_->write(offset, data, bytes, error);
}

bool WatchedMemory::read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "reading back", bytes);
    return inner_->read(offset, out, bytes, error);
}

bool WatchedMemory::replicate(std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "copying on the device", inner_->size() / 2);
    return inner_->replicate(error);
}

bool WatchedMemory::timed_fills(const std::vector<ByteRange>& ranges, const std::vector<std::uint32_t>& repeats,
                                std::uint32_t value, FillTimes& times, std::string& error)
{
    if (!still_watched(error)) return false;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) bytes += ranges[i].bytes * (i < repeats.size() ? repeats[i] : 1);
    const WatchedCall call(&watch_, "filling", bytes);
    return inner_->timed_fills(ranges, repeats, value, times, error);
}

bool WatchedMemory::timed_read(std::uint64_t offset, void* out, std::uint64_t bytes, double& seconds,
                               std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "reading back", bytes);
    return inner_->timed_read(offset, out, bytes, seconds, error);
}

DeviceScreen* WatchedMemory::device_screen()
{
    DeviceScreen* inner = inner_->device_screen();
    if (inner == nullptr) return nullptr;
    if (!screen_) screen_ = std::make_unique<Screen>(*inner, *this);
    return screen_.get();
}

bool WatchedMemory::recover_device(bool& memory_lost, std::string& error)
{
    screen_.reset();
    reads_in_flight_.clear();
    memory_lost = false;
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "starting the device afresh", inner_->size());
    return inner_->recover_device(memory_lost, error);
}

bool WatchedMemory::open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                                      std::string& note)
{
    reads_in_flight_.clear();
    if (!still_watched(note)) return false;
    const WatchedCall call(&watch_, "taking read buffers", bytes * count);
    return inner_->open_read_buffers(bytes, count, buffers, note);
}

void WatchedMemory::close_read_buffers()
{
    const std::uint64_t bytes = bytes_in_flight();
    reads_in_flight_.clear();
    if (watch_.given_up()) return;
    const WatchedCall call(&watch_, "waiting for reads", bytes);
    inner_->close_read_buffers();
}

bool WatchedMemory::start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "reading back", bytes);
    reads_in_flight_[out] = bytes;
    return inner_->start_read(offset, out, bytes, error);
}

bool WatchedMemory::wait_reads(std::string& error)
{
    const std::uint64_t bytes = bytes_in_flight();
    reads_in_flight_.clear();
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "waiting for reads", bytes);
    return inner_->wait_reads(error);
}

bool WatchedMemory::wait_read(const void* out, std::string& error)
{
    // A backend that cannot tell reads apart waits for all of them.
    const std::uint64_t bytes = bytes_in_flight();
    reads_in_flight_.erase(out);
    if (!still_watched(error)) return false;
    const WatchedCall call(&watch_, "waiting for reads", bytes);
    return inner_->wait_read(out, error);
}

bool WatchedMemory::Screen::prepare(std::uint64_t chunk_bytes, std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "readying the GPU check", 0);
    return inner_.prepare(chunk_bytes, error);
}

bool WatchedMemory::Screen::clear(std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "clearing the GPU check", 0);
    return inner_.clear(error);
}

bool WatchedMemory::Screen::clear_checked(std::string& disagreement, std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "clearing the GPU check", 0);
    return inner_.clear_checked(disagreement, error);
}

bool WatchedMemory::Screen::screen(std::uint64_t offset, std::uint64_t bytes, const TestPattern& pattern,
                                   std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "verifying on the GPU", bytes);
    return inner_.screen(offset, bytes, pattern, error);
}

bool WatchedMemory::Screen::collect(ScreenFindings& findings, std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "collecting the GPU check", 0);
    return inner_.collect(findings, error);
}

bool WatchedMemory::Screen::fill_word_indices(std::uint64_t offset, std::uint64_t bytes, std::string& error)
{
    if (!memory_.still_watched(error)) return false;
    const WatchedCall call(&memory_.watch_, "filling on the GPU", bytes);
    return inner_.fill_word_indices(offset, bytes, error);
}
