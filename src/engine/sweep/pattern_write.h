// Writing a pass's pattern over the whole allocation: a constant pattern is
// filled by the device, the address pattern is filled by the device screen
// once it has proved itself and written from the host otherwise. A pass may
// then copy the first half of the allocation over the second on the device.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sweep/host_buffers.h"
#include "engine/sweep/screening.h"
#include "engine/sweep/sweep_context.h"
#include "engine/test_patterns.h"

// False ends the run: a stop request when `error` is empty.
bool write_pattern(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, HostBuffers& buffers,
                   Screening& screening, std::string& error);
// The device-side copy of a constant pattern.
bool copy_on_device(SweepContext& run, std::string& error);
// Writes the pass's pattern again over memory that was lost, and copies it
// again when the pass copies. False ends the run; an empty `error` means a
// stop request.
bool rewrite_pass(SweepContext& run, const TestPattern& pattern, std::uint64_t chunk, bool replicate,
                  HostBuffers& buffers, Screening& screening, std::string& error);
