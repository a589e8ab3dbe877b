// The device screen's standing over a run: whether the backend offers one,
// whether it has proved itself on planted faults, and whether it was given
// up. Any failure of the screen hands the rest of the run to the host path,
// with one line that says why, unless the run asked for the GPU; a device
// that the failure left broken is started afresh first.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_screen.h"
#include "engine/sweep/host_buffers.h"
#include "engine/sweep/sweep_context.h"
#include "engine/test_patterns.h"

struct Screening {
    DeviceScreen* screen = nullptr;  // null: every pass verifies on the host
    bool offered = false;            // the backend has a device screen
    bool proven = false;
    bool used = false;      // a pass was verified on the device
    bool host_after = false;  // the host verified words after the device path was given up
    bool required = false;  // giving the screen up ends the run
    bool restart_failed = false;
};

// Takes the backend's screen, when it offers one and the plan allows it,
// and prepares it for chunks of `chunk` bytes.
bool start_screening(SweepContext& run, std::uint64_t chunk, VerifyOn verify_on, Screening& screening,
                     std::string& error);
// Hands the run to the host path, or, when the device path is required,
// ends it: false with `error` set.
bool give_up_screening(SweepContext& run, Screening& screening, const std::string& why, std::string& error);
// After the screen was given up: a device that its failure left broken is
// started afresh, with new read buffers. False ends the run.
bool restart_device(SweepContext& run, HostBuffers& buffers, Screening& screening, bool& memory_lost,
                    std::string& error);
// Proves the screen over the allocation, which holds `pattern`; the pass
// writes the pattern again afterwards. False ends the run with `error` set:
// a stop seen during the proof returns true, for the pass to see.
bool prove_screening(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, HostBuffers& buffers,
                     Screening& screening, std::string& error);
// Where the run's passes were verified: "GPU", "host", or "GPU, then host"
// when the device path was given up and the host went on; empty when no
// screen was offered.
std::string verified_on(const Screening& screening);
