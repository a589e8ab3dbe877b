#include "engine/sweep/gpu_verify.h"

#include <algorithm>
#include <utility>

#include "engine/sweep/pattern_write.h"
#include "engine/sweep/screen_agreement.h"
#include "engine/sweep/second_read.h"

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
    fresh.number = pass.number;
    fresh.begun_seconds = pass.begun_seconds;
    fresh.write_seconds = pass.write_seconds;
    fresh.replicate_seconds = pass.replicate_seconds;
    fresh.fill_bytes_per_second = pass.fill_bytes_per_second;
    fresh.wrote_0 = pass.wrote_0;
    fresh.wrote_1 = pass.wrote_1;
    fresh.wrote_word_indices = pass.wrote_word_indices;
    pass = std::move(fresh);
}

}  // namespace

GpuVerifier::GpuVerifier(SweepContext& run, const SweepPlan& plan, std::uint64_t chunk, HostBuffers& buffers,
                         Screening& screening, FailingChunks& failing)
    : run(run), plan(plan), chunk(chunk), buffers(buffers), screening(screening),
      host(run, buffers, chunk, plan.diagnose, failing)
{
}

bool GpuVerifier::verify_pass(PassResult& pass, const TestPattern& pattern, std::string& error)
{
    const std::uint64_t size = run.backend.size();
    std::string screen_error;
    std::string disagreement;
    run.work_on("verifying on the GPU", 0, size / 4 * 4);
    bool screen_ok = screening.screen->clear_checked(disagreement, screen_error);
    if (screen_ok && !disagreement.empty())
        return verify_on_host(pass, pattern,
                              "the GPU's counters and flags did not hold what was written: " + disagreement, nullptr,
                              error);
    ScreenFindings findings;
    bool stopped = false;
    if (screen_ok)
        screen_ok = screen_all(pattern, findings, stopped, screen_error);
    if (stopped)
        return false;
    if (!screen_ok)
        return kernel_failed(pass, pattern, screen_error, error);

    disagreement = screen_disagreement(findings, (size + chunk - 1) / chunk);
    if (!disagreement.empty())
        return verify_on_host(pass, pattern, disagreement, &findings, error);
    if (!read_flagged(pass, pattern, findings, error))
        return false;
    disagreement = reread_disagreement(findings, pass);
    if (!disagreement.empty())
        return verify_on_host(pass, pattern, disagreement, &findings, error);
    pass.bytes_verified = size;
    screening.used = true;
    return true;
}

// Screens the allocation slice by slice and collects the findings. False:
// a stop request (`stopped`) or a failure of the screen.
bool GpuVerifier::screen_all(const TestPattern& pattern, ScreenFindings& findings, bool& stopped,
                             std::string& screen_error)
{
    const std::uint64_t size = run.backend.size();
    const std::uint64_t screened = size / 4 * 4;
    const std::uint64_t slice = std::max(chunk, screen_slice_bytes / chunk * chunk);
    for (std::uint64_t offset = 0; offset < screened; offset += slice) {
        stopped = run.stop_seen();
        if (stopped)
            return false;
        const std::uint64_t length = std::min(slice, screened - offset);
        run.work_on("verifying on the GPU", offset, offset + length);
        if (!screening.screen->screen(offset, length, pattern, screen_error))
            return false;
        run.progress(offset + length == screened ? size : offset + length, size);
    }
    run.work_on("verifying on the GPU", 0, screened);
    return screening.screen->collect(findings, screen_error);
}

// A failed kernel hands the run to the host path, which verifies this pass
// after a restart of the device, on the pattern written again if the
// restart lost the memory. A fault of the card is a finding instead.
bool GpuVerifier::kernel_failed(PassResult& pass, const TestPattern& pattern, const std::string& screen_error,
                                std::string& error)
{
    if (run.hardware_signalled()) {
        error = screen_error;
        return false;
    }
    if (!give_up_screening(run, screening, "the GPU verify kernel failed: " + screen_error, error))
        return false;
    bool memory_lost = false;
    if (!restart_device(run, buffers, screening, memory_lost, error) ||
        (memory_lost && !rewrite_pass(run, pattern, chunk, plan.replicate_pass, buffers, screening, error)))
        return false;
    return host.verify_pass(pass, pattern, error);
}

// What the GPU counted beyond the host's findings stays a finding: its
// bookkeeping is in the card's memory, which had just proved itself.
bool GpuVerifier::verify_on_host(PassResult& pass, const TestPattern& pattern, const std::string& why,
                                 const ScreenFindings* counted, std::string& error)
{
    const PassResult flagged = pass;  // the host's reading of the chunks the GPU flagged
    forget_findings(pass);
    run.detail("verifying this pass on the host: " + why);
    const bool verified = host.verify_pass(pass, pattern, error);
    if (counted != nullptr)
        add_screen_only(pass, *counted, verified ? pass : flagged, why);
    return verified;
}

// The host path says what was wrong in every chunk the screen flagged.
bool GpuVerifier::read_flagged(PassResult& pass, const TestPattern& pattern, const ScreenFindings& findings,
                               std::string& error)
{
    const std::uint64_t size = run.backend.size();
    std::uint64_t second_reads = second_read_budget(size, chunk);
    for (std::uint64_t index : findings.flagged_chunks) {
        const std::uint64_t offset = index * chunk;
        if (run.stop_seen())
            return false;
        if (!host.verify_chunk(pass, pattern, offset, std::min(size - offset, chunk), second_reads, error))
            return false;
    }
    return true;
}
