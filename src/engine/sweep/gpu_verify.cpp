// The sweep engine's device path: a backend's device screen verifies each
// pass at device speed once it has proved itself on planted faults, and the
// host reads back only the chunks it flags, so that everything the report
// says comes from the host path. Any failure of the screen hands the rest
// of the run to the host path, with one line that says why; a device that
// the failure left broken is started afresh first, and the pass written
// again.
#include <algorithm>
#include <utility>

#include "engine/device_screen.h"
#include "engine/sweep/screen_agreement.h"
#include "engine/sweep/screen_proof.h"
#include "engine/sweep/sweep_engine.h"

namespace {

// Stop requests and progress are handled between screens of this many bytes.
const std::uint64_t screen_slice_bytes = 1ull << 30;

// Forgets what the pass found, before the host verifies all of it.
void forget_findings(PassResult& pass)
{
    PassResult fresh;
    fresh.pattern_name = pass.pattern_name;
    fresh.value = pass.value;
    fresh.sweep = pass.sweep;
    fresh.write_seconds = pass.write_seconds;
    fresh.replicate_seconds = pass.replicate_seconds;
    fresh.wrote_0 = pass.wrote_0;
    fresh.wrote_1 = pass.wrote_1;
    fresh.wrote_word_indices = pass.wrote_word_indices;
    pass = std::move(fresh);
}

}  // namespace

bool SweepEngine::give_up_screening(Screening& screening, const std::string& why, std::string& error)
{
    screening.screen = nullptr;
    screening.proven = false;
    if (screening.required) {
        error = "verifying on the GPU was required, but " + why;
        return false;
    }
    if (callbacks.on_detail)
        callbacks.on_detail("verifying on the host: " + why);
    return true;
}

bool SweepEngine::start_screening(std::uint64_t chunk, VerifyOn verify_on, Screening& screening, std::string& error)
{
    screening.screen = backend->device_screen();
    screening.offered = screening.screen != nullptr;
    screening.required = verify_on == VerifyOn::Gpu;
    if (verify_on == VerifyOn::Host) {
        screening.screen = nullptr;
        if (screening.offered && callbacks.on_detail)
            callbacks.on_detail("verifying on the host, as asked: no GPU kernel runs");
        return true;
    }
    if (!screening.offered)
        return !screening.required || give_up_screening(screening, "this device cannot verify on its own", error);
    // Prepared for the smaller of the pass's and the proof's chunks, so that
    // the screen's memory for chunk flags is taken once for the run.
    std::string why;
    if (!screening.screen->prepare(std::min(chunk, proof_chunk_bytes), why))
        return give_up_screening(screening, why, error);
    return true;
}

bool SweepEngine::restart_device(Buffers& buffers, Screening& screening, bool& memory_lost, std::string& error)
{
    std::string why;
    if (!backend->recover_device(memory_lost, why)) {
        screening.restart_failed = true;
        error = "the GPU could not be started afresh after its kernel failed: " + why;
        return false;
    }
    return !memory_lost || open_read_buffers(buffers, error);
}

bool SweepEngine::rewrite_pass(const TestPattern& pattern, std::uint64_t chunk, bool replicate, Buffers& buffers,
                               Screening& screening, std::string& error)
{
    SweepResult rewrite;
    if (!write_pattern(pattern, chunk, buffers, screening, rewrite)) {
        error = rewrite.aborted ? "" : rewrite.error.empty() ? "writing the pattern failed" : rewrite.error;
        return false;
    }
    if (replicate && pattern.kind != AddressAsData && !backend->replicate(error)) {
        if (error.empty())
            error = "device-side replication failed";
        return false;
    }
    return true;
}

bool SweepEngine::prove_screening(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers,
                                  Screening& screening, std::string& error)
{
    std::string reason;
    std::string proof_error;
    work_on("proving the GPU screen", 0, backend->size());
    const bool backend_ok = prove_screen(*backend, *screening.screen, pattern, stop_flag, reason, proof_error);
    // A fault of the card is a finding, not a kernel to recover from.
    if ((!backend_ok || !reason.empty()) && hardware_signalled()) {
        error = backend_ok ? reason : proof_error;
        return false;
    }
    if (!backend_ok && reason.empty()) {
        error = proof_error;
        return false;
    }
    if (backend_ok && stop_seen())
        return true;  // the next pass sees it and ends the run
    if (reason.empty() && !screening.screen->prepare(chunk, reason))
        reason = "the GPU verify kernel failed: " + reason;
    if (reason.empty()) {
        screening.proven = true;
        if (callbacks.on_detail)
            callbacks.on_detail("verifying on the GPU: its kernels found every planted fault");
        return true;
    }

    // A kernel that failed on the device may have taken the backend down
    // with it, which is why the proof's own use of the backend failed then.
    if (!give_up_screening(screening, reason, error))
        return false;
    bool memory_lost = false;
    if (!restart_device(buffers, screening, memory_lost, error))
        return false;
    if (!memory_lost && !backend_ok) {
        error = proof_error;  // the backend failed on its own
        return false;
    }
    return true;  // the run writes the pattern again after the proof, lost or not
}

bool SweepEngine::screened_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk,
                                const SweepPlan& plan, Buffers& buffers, Screening& screening, std::string& error)
{
    const std::uint64_t size = backend->size();
    const std::uint64_t screened = size / 4 * 4;
    const std::uint64_t slice = std::max(chunk, screen_slice_bytes / chunk * chunk);
    DeviceScreen& screen = *screening.screen;

    // The screen's findings are trusted only when its bookkeeping agrees
    // with itself and with the host; otherwise the host verifies this pass.
    // What the GPU counted beyond the host's findings stays a finding: its
    // bookkeeping is in the card's memory, which had just proved itself.
    auto verify_on_host = [&](const std::string& why, const ScreenFindings* counted) {
        const PassResult flagged = pass;  // the host's reading of the chunks the GPU flagged
        forget_findings(pass);
        if (callbacks.on_detail)
            callbacks.on_detail("verifying this pass on the host: " + why);
        const bool verified = verify_pass(pass, pattern, chunk, plan.diagnose, buffers, error);
        if (counted != nullptr)
            add_screen_only(pass, *counted, verified ? pass : flagged, why);
        return verified;
    };

    std::string screen_error;
    std::string disagreement;
    ScreenFindings findings;
    work_on("verifying on the GPU", 0, screened);
    bool screen_ok = screen.clear_checked(disagreement, screen_error);
    if (screen_ok && !disagreement.empty())
        return verify_on_host("the GPU's counters and flags did not hold what was written: " + disagreement, nullptr);
    for (std::uint64_t offset = 0; screen_ok && offset < screened; offset += slice) {
        if (stop_seen())
            return false;
        const std::uint64_t length = std::min(slice, screened - offset);
        work_on("verifying on the GPU", offset, offset + length);
        screen_ok = screen.screen(offset, length, pattern, screen_error);
        if (screen_ok && callbacks.on_progress)
            callbacks.on_progress(offset + length == screened ? size : offset + length, size);
    }
    if (screen_ok) {
        work_on("verifying on the GPU", 0, screened);
        screen_ok = screen.collect(findings, screen_error);
    }
    if (!screen_ok && hardware_signalled()) {
        error = screen_error;  // a finding, not a kernel to recover from
        return false;
    }
    if (!screen_ok) {
        if (!give_up_screening(screening, "the GPU verify kernel failed: " + screen_error, error))
            return false;
        bool memory_lost = false;
        if (!restart_device(buffers, screening, memory_lost, error) ||
            (memory_lost && !rewrite_pass(pattern, chunk, plan.replicate_pass, buffers, screening, error)))
            return false;
        return verify_pass(pass, pattern, chunk, plan.diagnose, buffers, error);
    }

    disagreement = screen_disagreement(findings, (size + chunk - 1) / chunk);
    if (!disagreement.empty())
        return verify_on_host(disagreement, &findings);

    // The host path says what was wrong in every chunk the screen flagged.
    std::uint64_t second_reads = second_read_budget(size, chunk);
    for (std::uint64_t index : findings.flagged_chunks) {
        const std::uint64_t offset = index * chunk;
        if (stop_seen())
            return false;
        if (!verify_chunk(pass, pattern, offset, std::min(size - offset, chunk), plan.diagnose, second_reads, buffers,
                          error))
            return false;
    }
    disagreement = reread_disagreement(findings, pass);
    if (!disagreement.empty())
        return verify_on_host(disagreement, &findings);
    pass.bytes_verified = size;
    screening.used = true;
    return true;
}
