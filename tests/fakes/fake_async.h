// What the asynchronous entry points of the fake CUDA driver (fake_async.cpp)
// need from the rest of it (fake_cuda.cpp), and what they add to its report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// Calls are counted through fake_cuda::enter_call (fake_cuda_device.h).
// Waits for the queued device work; the error it left on the current
// context, or 0.
unsigned int cuda_wait_for_device();
// Checks a copy of `bytes` from device address `source` to `host`; on
// success `copy` does it, stuck bits, dead regions and the link's time
// included, and may run on another thread.
unsigned int cuda_prepare_read(void* host, unsigned long long source, std::size_t bytes,
                               std::function<void()>& copy);

// Called while the driver's state is made, so that the asynchronous state
// outlives it.
void open_async();
// Streams and page-locked buffers still live, for the unload report; ends
// the streams' threads.
std::vector<std::pair<std::string, std::uint64_t>> close_async();

}  // namespace fake
