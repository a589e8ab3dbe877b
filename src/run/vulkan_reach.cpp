#include "run/vulkan_reach.h"

namespace {

constexpr std::uint32_t nvidia_vendor_id = 0x10DE;

}  // namespace

bool vulkan_worth_asking(const GpuReach& reach, bool adapters_listed, const std::vector<DisplayAdapter>& adapters,
                         std::size_t cuda_cards)
{
    if (reach.api == ApiChoice::Cuda) return false;
    if (reach.api == ApiChoice::Vulkan || reach.allow_software) return true;
    // Without the adapters (Linux without a DRM driver, where no amdgpu or
    // i915 card can be) only a bench CUDA found nothing on is worth asking.
    if (!adapters_listed) return cuda_cards == 0;
    std::size_t nvidia_cards = 0;
    for (const DisplayAdapter& adapter : adapters) {
        if (adapter.is_software) continue;
        if (adapter.vendor_id != nvidia_vendor_id) return true;
        ++nvidia_cards;
    }
    return nvidia_cards > cuda_cards;
}

