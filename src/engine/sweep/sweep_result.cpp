#include "engine/sweep/sweep_result.h"

#include <algorithm>

std::uint64_t not_vram_bytes(const SweepResult& result)
{
    return std::max(result.residency.not_vram_bytes, result.system_residency.not_vram_bytes);
}

std::uint64_t vram_bytes_verified(const SweepResult& result)
{
    const std::uint64_t spilled = not_vram_bytes(result) * static_cast<std::uint64_t>(std::max(result.passes_done, 0));
    return result.bytes_verified > spilled ? result.bytes_verified - spilled : 0;
}
