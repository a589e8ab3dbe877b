#include "run/vulkan_reach.h"

#include <gtest/gtest.h>

namespace {

DisplayAdapter adapter(std::uint32_t vendor, bool software = false)
{
    DisplayAdapter a;
    a.vendor_id = vendor;
    a.is_software = software;
    return a;
}

}  // namespace

// Vulkan's drivers are loaded only where they may find a card that CUDA
// does not test, or when the command line asks for them.
TEST(VulkanReach, AskedOnlyWhereACardMayBeFound)
{
    const std::uint32_t nvidia = 0x10DE, amd = 0x1002, intel = 0x8086;
    const struct {
        ApiChoice api;
        bool allow_software;
        bool listed;
        std::vector<DisplayAdapter> adapters;
        std::size_t cuda_cards;
        bool asked;
    } cases[] = {
        {ApiChoice::Auto, false, true, {}, 0, false},                                   // nothing to find
        {ApiChoice::Auto, false, true, {adapter(nvidia)}, 1, false},                    // CUDA has it
        {ApiChoice::Auto, false, true, {adapter(nvidia), adapter(0x1414, true)}, 1, false},  // a software adapter
        {ApiChoice::Auto, false, true, {adapter(nvidia), adapter(nvidia)}, 1, true},    // one CUDA cannot use
        {ApiChoice::Auto, false, true, {adapter(amd)}, 0, true},
        {ApiChoice::Auto, false, true, {adapter(nvidia), adapter(intel)}, 1, true},
        {ApiChoice::Auto, false, false, {}, 0, true},                                   // adapters unknown
        {ApiChoice::Auto, false, false, {}, 1, false},                                  // ... and CUDA has cards
        {ApiChoice::Auto, true, true, {adapter(nvidia)}, 1, true},                      // --allow-software
        {ApiChoice::Vulkan, false, true, {adapter(nvidia)}, 0, true},
        {ApiChoice::Cuda, true, false, {adapter(amd)}, 0, false},                       // --api cuda
    };
    for (const auto& c : cases) {
        GpuReach reach;
        reach.api = c.api;
        reach.allow_software = c.allow_software;
        EXPECT_EQ(vulkan_worth_asking(reach, c.listed, c.adapters, c.cuda_cards), c.asked)
            << static_cast<int>(c.api) << " " << c.allow_software << " " << c.listed << " " << c.adapters.size()
            << " " << c.cuda_cards;
    }
}
