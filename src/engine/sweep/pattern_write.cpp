#include "engine/sweep/pattern_write.h"

#include <algorithm>

#include "engine/sweep/tile_scans.h"

namespace {

// Fills the address pattern on the device. False ends the run; true with
// `on_device` false hands the fill to the host.
bool fill_on_device(SweepContext& run, std::uint64_t bytes, HostBuffers& buffers, Screening& screening,
                    bool& on_device, std::string& error)
{
    std::string screen_error;
    run.work_on("filling on the GPU", 0, bytes);
    on_device = screening.screen->fill_word_indices(0, bytes, screen_error);
    if (on_device)
        return true;
    if (run.hardware_signalled()) {
        error = screen_error;
        return false;
    }
    if (!give_up_screening(run, screening, "the GPU fill kernel failed: " + screen_error, error))
        return false;
    bool memory_lost = false;  // the host writes it all
    return restart_device(run, buffers, screening, memory_lost, error);
}

// Writes the address pattern from the host. False ends the run: `stopped`
// on a stop request, otherwise a write failed.
bool write_from_host(SweepContext& run, std::uint64_t chunk, HostBuffers& buffers, bool& stopped, std::string& error)
{
    const std::uint64_t size = run.backend.size();
    for (std::uint64_t offset = 0; offset < size; offset += chunk) {
        stopped = run.stop_seen();
        if (stopped)
            return false;
        const std::uint64_t length = std::min(size - offset, chunk);
        fill_word_indices(buffers.write.data(), offset / 4, static_cast<std::size_t>(length / 4));
        run.work_on("writing", offset, offset + length);
        if (!run.backend.write(offset, buffers.write.data(), length, error))
            return false;
    }
    return true;
}

bool write_failed(std::string& error)
{
    if (error.empty())
        error = "writing the pattern failed";
    return false;
}

}  // namespace

bool write_pattern(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, HostBuffers& buffers,
                   Screening& screening, std::string& error)
{
    const std::uint64_t size = run.backend.size();
    if (pattern.kind != AddressAsData) {
        run.work_on("filling", 0, size);
        return run.backend.fill(0, size / 4, pattern.value, error) || write_failed(error);
    }
    if (screening.proven) {
        bool on_device = false;
        if (!fill_on_device(run, size / 4 * 4, buffers, screening, on_device, error))
            return write_failed(error);
        if (on_device)
            return true;
    }
    bool stopped = false;
    if (write_from_host(run, chunk, buffers, stopped, error))
        return true;
    if (!stopped)
        return write_failed(error);
    error.clear();
    return false;
}

bool copy_on_device(SweepContext& run, std::string& error)
{
    if (run.backend.replicate(error))
        return true;
    if (error.empty())
        error = "device-side replication failed";
    return false;
}

bool rewrite_pass(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, bool replicate,
                  HostBuffers& buffers, Screening& screening, std::string& error)
{
    if (!write_pattern(run, pattern, chunk, buffers, screening, error))
        return false;
    return !replicate || pattern.kind == AddressAsData || copy_on_device(run, error);
}
