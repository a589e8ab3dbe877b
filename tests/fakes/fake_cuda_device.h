// What the fake CUDA driver (fake_cuda.cpp) lends its module and kernel
// support (fake_cuda_modules.cpp): call accounting and its device memory as
// a kernel sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_device.h"

namespace fake_cuda {

// Counts the call; the result a fail rule forces, "not initialised", or 0.
unsigned int enter_call(const char* call);
bool context_current();
// True when [address, address + bytes) lies inside one allocation.
bool in_allocation(std::uint64_t address, std::uint64_t bytes);
// Offset of `address` in its allocation (which must exist).
std::uint64_t allocation_offset(std::uint64_t address);
// The error failed device work left on the current context, or 0; the
// work that has ended by now is done first.
unsigned int device_state();
// Queues a kernel's work on the current context: `work` runs when the
// device gets to it, after `bytes_moved` / device bandwidth. A `result`
// other than 0 is the work's own failure, left on the context.
void queue_work(const char* call, double bytes_moved, std::function<void()> work, unsigned int result = 0);
// Whether work that reads (or, with `writes`, writes) [address, address +
// bytes) meets uncorrectable ECC errors.
bool ecc_touched(std::uint64_t address, std::uint64_t bytes, bool writes);
// Queues a kernel whose duration and outcome are known once it has run.
void queue_kernel(const char* call, double bytes_moved, std::function<fake::KernelOutcome()> work,
                  unsigned int result = 0);
// The allocation that holds `address`: its start and size. false: none.
bool allocation_at(std::uint64_t address, std::uint64_t& start, std::uint64_t& bytes);
// The card the kernels run on (fake_device.h).
const fake::DeviceModel& model();
// Copies device memory as a kernel reads it: the stored words with the
// faults applied, as the next cuMemcpyDtoH of them will return them (a
// kernel's reads are not reads back, see fake_device.h).
void device_read(std::uint64_t address, void* out, std::uint64_t bytes);
// A kernel wrote [address, address + bytes), which lies in one allocation.
void device_written(std::uint64_t address, std::uint64_t bytes);

// Modules loaded and not yet unloaded, for the fake's report.
std::uint64_t live_modules();
// What the launches did: interpreted, as twins, timed out, and the longest
// modelled launch in microseconds.
std::vector<std::pair<std::string, std::uint64_t>> kernel_report();

}  // namespace fake_cuda
