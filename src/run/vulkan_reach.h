// When a run looks for cards through Vulkan.
#pragma once

#include <cstddef>
#include <vector>

#include "gpu/system/display_adapters.h"
#include "run/bench.h"

// Whether Vulkan may find a card CUDA does not test: it was asked for, or
// the adapters show a GPU of another vendor or more NVIDIA cards than CUDA
// lists, or they could not be listed and CUDA lists none. Otherwise its
// drivers are not loaded, as they cost a run memory and time (a software
// device shows only when asked).
bool vulkan_worth_asking(const GpuReach& reach, bool adapters_listed, const std::vector<DisplayAdapter>& adapters,
                         std::size_t cuda_cards);
