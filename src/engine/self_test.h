// Proves the engine on simulated memory with injected faults.
#pragma once

// True when every check passed.
bool run_self_test();
