// Checks around a GPU's context that the backend needs when the driver
// refuses one, or after a kernel fault has spoilt one.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/cuda/cuda_driver.h"

// Why the driver refused a context on `device`, from its compute mode and
// the refusal's code `refused`; empty when neither tells more than the
// failure itself.
std::string context_refusal_cause(const CudaDriver& driver, CUdevice device, CUresult refused);

// After the primary context's release: resets it when the driver can (every
// allocation and error of it go), or else reads its state to see that it has
// gone. False when neither shows a clean context.
bool reset_primary_context(const CudaDriver& driver, CUdevice device, std::string& error);

// Fills the start of the allocation with two patterns on the device and
// reads each back: a context in which no word follows both fills is not to
// be trusted (a word or many that faulty memory gets wrong is no sign).
bool confirm_context_works(const CudaDriver& driver, CUdeviceptr base, std::uint64_t bytes, std::string& error);
