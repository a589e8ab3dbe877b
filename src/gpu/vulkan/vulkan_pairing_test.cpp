// A card that both CUDA and Vulkan reach is one card: the pairing by UUID,
// LUID and bus id, and what it must not pair.
#include "gpu/vulkan/vulkan_pairing.h"

#include <gtest/gtest.h>

namespace {

VulkanDeviceInfo vulkan_card(std::uint32_t vendor, unsigned char uuid_first, const std::string& bus)
{
    VulkanDeviceInfo info;
    info.name = "card";
    info.vendor_id = vendor;
    info.uuid.fill(0x11);
    info.uuid[0] = uuid_first;
    info.pci_bus_id = bus;
    info.heap_bytes = 8ull << 30;
    return info;
}

CudaDevice cuda_card(const std::string& uuid, const std::string& bus)
{
    CudaDevice device;
    device.uuid = uuid;
    device.pci_bus_id = bus;
    return device;
}

const std::string uuid_aa = "GPU-aa111111-1111-1111-1111-111111111111";
const std::string uuid_bb = "GPU-bb111111-1111-1111-1111-111111111111";

}  // namespace

TEST(VulkanPairing, FindsTheSameCardByUuidLuidOrBus)
{
    const std::vector<CudaDevice> cuda = {cuda_card(uuid_bb, "0000:01:00.0"), cuda_card(uuid_aa, "0000:41:00.0")};
    struct Case {
        const char* what;
        VulkanDeviceInfo vulkan;
        int expected;
    };
    VulkanDeviceInfo by_luid = vulkan_card(0x1002, 0xcc, "");
    by_luid.has_luid = true;
    by_luid.luid = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    std::vector<CudaDevice> with_luid = cuda;
    with_luid[1].has_luid = true;
    with_luid[1].luid = 0x1234;
    const Case cases[] = {
        {"NVIDIA UUID", vulkan_card(nvidia_vendor_id, 0xaa, ""), 1},
        {"bus id in another spelling", vulkan_card(0x1002, 0xcc, "00000000:01:00.0"), 0},
        {"another vendor's UUID bytes never pair", vulkan_card(0x1002, 0xaa, ""), -1},
        {"no UUID, LUID or bus in common", vulkan_card(nvidia_vendor_id, 0xcc, "0000:02:00.0"), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(matching_cuda_device(c.vulkan, cuda), c.expected) << c.what;
    EXPECT_EQ(matching_cuda_device(by_luid, with_luid), 1) << "LUID";
}

TEST(VulkanPairing, RecordOfAVulkanCardLetsNvmlFindAnNvidiaCardOnly)
{
    const CudaDevice nvidia = card_record_of(vulkan_card(nvidia_vendor_id, 0xaa, "0000:41:00.0"));
    EXPECT_EQ(nvidia.uuid, uuid_aa);
    EXPECT_EQ(nvidia.ordinal, -1);
    EXPECT_EQ(nvidia.pci_bus_id, "0000:41:00.0");
    EXPECT_EQ(nvidia.total_bytes, 8ull << 30);
    EXPECT_EQ(card_record_of(vulkan_card(0x8086, 0xaa, "")).uuid, "");
}
