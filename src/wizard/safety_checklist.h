// Step 6: the bench set-up the user must confirm before the first test.
#pragma once

struct CudaDevice;

// True only for an explicit "y" or "yes".
bool confirm_bench_safety(const CudaDevice& device);
