#include "engine/sweep/screening.h"

#include <algorithm>

#include "engine/sweep/screen_proof.h"

bool give_up_screening(SweepContext& run, Screening& screening, const std::string& why, std::string& error)
{
    screening.screen = nullptr;
    screening.proven = false;
    if (screening.required) {
        error = "verifying on the GPU was required, but " + why;
        return false;
    }
    run.detail("verifying on the host: " + why);
    return true;
}

bool start_screening(SweepContext& run, std::uint64_t chunk, VerifyOn verify_on, Screening& screening,
                     std::string& error)
{
    screening.screen = run.backend.device_screen();
    screening.offered = screening.screen != nullptr;
    screening.required = verify_on == VerifyOn::Gpu;
    if (verify_on == VerifyOn::Host) {
        screening.screen = nullptr;
        if (screening.offered)
            run.detail("verifying on the host, as asked: no GPU kernel runs");
        return true;
    }
    if (!screening.offered)
        return !screening.required || give_up_screening(run, screening, "this device cannot verify on its own", error);
    // Prepared for the smaller of the pass's and the proof's chunks, so that
    // the screen's memory for chunk flags is taken once for the run.
    std::string why;
    if (!screening.screen->prepare(std::min(chunk, proof_chunk_bytes), why))
        return give_up_screening(run, screening, why, error);
    return true;
}

bool restart_device(SweepContext& run, HostBuffers& buffers, Screening& screening, bool& memory_lost,
                    std::string& error)
{
    std::string why;
    if (!run.backend.recover_device(memory_lost, why)) {
        screening.restart_failed = true;
        error = "the GPU could not be started afresh after its kernel failed: " + why;
        return false;
    }
    return !memory_lost || open_read_buffers(run, buffers, error);
}

bool prove_screening(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, HostBuffers& buffers,
                     Screening& screening, std::string& error)
{
    std::string reason;
    std::string proof_error;
    run.work_on("proving the GPU screen", 0, run.backend.size());
    const bool backend_ok = prove_screen(run.backend, *screening.screen, pattern, run.stop_flag, reason, proof_error);
    // A fault of the card is a finding, not a kernel to recover from.
    if ((!backend_ok || !reason.empty()) && run.hardware_signalled()) {
        error = backend_ok ? reason : proof_error;
        return false;
    }
    if (!backend_ok && reason.empty()) {
        error = proof_error;
        return false;
    }
    if (backend_ok && run.stop_seen())
        return true;  // the next pass sees it and ends the run
    if (reason.empty() && !screening.screen->prepare(chunk, reason))
        reason = "the GPU verify kernel failed: " + reason;
    if (reason.empty()) {
        screening.proven = true;
        run.detail("verifying on the GPU: its kernels found every planted fault");
        return true;
    }

    // A kernel that failed on the device may have taken the backend down
    // with it, which is why the proof's own use of the backend failed then.
    if (!give_up_screening(run, screening, reason, error))
        return false;
    bool memory_lost = false;
    if (!restart_device(run, buffers, screening, memory_lost, error))
        return false;
    if (!memory_lost && !backend_ok) {
        error = proof_error;  // the backend failed on its own
        return false;
    }
    return true;  // the run writes the pattern again after the proof, lost or not
}

std::string verified_on(const Screening& screening)
{
    if (!screening.offered)
        return "";
    if (!screening.used) return "host";
    return screening.proven || !screening.host_after ? "GPU" : "GPU, then host";
}
