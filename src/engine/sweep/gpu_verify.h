// Verification on the GPU: the backend's device screen, once it has proved
// itself, verifies the pass at device speed, and the host reads back only
// the chunks it flags, so that everything the report says comes from the
// host path. The screen's findings are trusted only when its bookkeeping
// agrees with itself and with the host; otherwise the host verifies the
// pass. A kernel that fails gives the screen up for the rest of the run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_screen.h"
#include "engine/sweep/failing_chunks.h"
#include "engine/sweep/host_buffers.h"
#include "engine/sweep/host_verify.h"
#include "engine/sweep/screening.h"
#include "engine/sweep/sweep_context.h"
#include "engine/sweep/sweep_result.h"
#include "engine/test_patterns.h"

class GpuVerifier {
public:
    GpuVerifier(SweepContext& run, const SweepPlan& plan, std::uint64_t chunk, HostBuffers& buffers,
                Screening& screening, FailingChunks& failing);

    // Verifies the pass, which the screen must be proven for. On false, an
    // empty `error` means a stop request.
    bool verify_pass(PassResult& pass, const TestPattern& pattern, std::string& error);

private:
    bool screen_all(const TestPattern& pattern, ScreenFindings& findings, bool& stopped, std::string& screen_error);
    bool kernel_failed(PassResult& pass, const TestPattern& pattern, const std::string& screen_error,
                       std::string& error);
    bool verify_on_host(PassResult& pass, const TestPattern& pattern, const std::string& why,
                        const ScreenFindings* counted, std::string& error);
    bool read_flagged(PassResult& pass, const TestPattern& pattern, const ScreenFindings& findings,
                      std::string& error);

    SweepContext& run;
    const SweepPlan& plan;
    std::uint64_t chunk;
    HostBuffers& buffers;
    Screening& screening;
    HostVerifier host;
};
