// The sweep engine's device path: a backend's device screen verifies each
// pass at device speed once it has proved itself on planted faults, and the
// host reads back only the chunks it flags, so that everything the report
// says comes from the host path. Any failure of the screen hands the rest
// of the run to the host path, with one line that says why.
#include <algorithm>

#include "engine/device_screen.h"
#include "engine/screen_proof.h"
#include "engine/sweep_engine.h"

namespace {

// Stop requests and progress are handled between screens of this many bytes.
const std::uint64_t screen_slice_bytes = 1ull << 30;

}  // namespace

void SweepEngine::give_up_screening(Screening& screening, const std::string& why)
{
    screening.screen = nullptr;
    screening.proven = false;
    if (callbacks.on_detail)
        callbacks.on_detail("verifying on the host: " + why);
}

void SweepEngine::start_screening(std::uint64_t chunk, Screening& screening)
{
    screening.screen = backend->device_screen();
    screening.offered = screening.screen != nullptr;
    // Prepared for the smaller of the pass's and the proof's chunks, so that
    // the screen's memory for chunk flags is taken once for the run.
    std::string error;
    if (screening.offered && !screening.screen->prepare(std::min(chunk, proof_chunk_bytes), error))
        give_up_screening(screening, error);
}

bool SweepEngine::prove_screening(const TestPattern& pattern, std::uint64_t chunk, Screening& screening,
                                  std::string& error)
{
    std::string reason;
    if (!prove_screen(*backend, *screening.screen, pattern, stop_flag, reason, error))
        return false;
    if (stop_seen())
        return true;  // the next pass sees it and ends the run
    if (reason.empty() && !screening.screen->prepare(chunk, reason))
        reason = "the GPU verify kernel failed: " + reason;
    if (!reason.empty()) {
        give_up_screening(screening, reason);
    } else {
        screening.proven = true;
        if (callbacks.on_detail)
            callbacks.on_detail("verifying on the GPU: its kernels found every planted fault");
    }
    return true;
}

bool SweepEngine::screened_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, bool diagnose,
                                Buffers& buffers, Screening& screening, std::string& error)
{
    const std::uint64_t size = backend->size();
    const std::uint64_t screened = size / 4 * 4;
    const std::uint64_t slice = std::max(chunk, screen_slice_bytes / chunk * chunk);
    DeviceScreen& screen = *screening.screen;

    std::string screen_error;
    ScreenFindings findings;
    bool screen_ok = screen.clear(screen_error);
    for (std::uint64_t offset = 0; screen_ok && offset < screened; offset += slice) {
        if (stop_seen())
            return false;
        const std::uint64_t length = std::min(slice, screened - offset);
        screen_ok = screen.screen(offset, length, pattern, screen_error);
        if (screen_ok && callbacks.on_progress)
            callbacks.on_progress(offset + length == screened ? size : offset + length, size);
    }
    if (screen_ok)
        screen_ok = screen.collect(findings, screen_error);
    if (!screen_ok) {
        give_up_screening(screening, "the GPU verify kernel failed: " + screen_error);
        return verify_pass(pass, pattern, chunk, diagnose, buffers, error);
    }

    // The host path says what was wrong in every chunk the screen flagged.
    int second_reads = 0;
    for (std::uint64_t index : findings.flagged_chunks) {
        const std::uint64_t offset = index * chunk;
        if (offset >= size)
            continue;
        if (stop_seen())
            return false;
        if (!verify_chunk(pass, pattern, offset, std::min(size - offset, chunk), diagnose, second_reads, buffers, error))
            return false;
    }
    pass.bytes_verified = size;
    screening.used = true;
    return true;
}
