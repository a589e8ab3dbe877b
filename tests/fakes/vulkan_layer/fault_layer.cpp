// VK_LAYER_ORVALEN_faults: a test-only Vulkan layer that sits between the
// program and the real driver (lavapipe in the tests) and breaks what
// fault_settings.h says: stuck, flaky and dead data bits in device memory,
// refused allocations above a ceiling, and a device lost
// after some submissions (its waits return at once, while the driver may
// still run the work, as a real lost device's may).
//
// A fault is forced into the memory itself whenever the device is known
// idle or about to start: before each submission and after each completed
// fence wait. So every reader, a copy to the host or a compute shader,
// sees it, and a write over it lasts only until the work ends. A flaky
// bit's flips are taken back at the next such moment (where the word still
// holds what the flip made of it), so the stored word stays right.
// It needs host-visible device memory, which a software driver has.
//
// One instance and one device at a time, as the tests use them.
#define VK_NO_PROTOTYPES
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan_core.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "fault_settings.h"

#define LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t start = 0;  // in the device's live memory, in allocation order
    std::uint64_t size = 0;
    void* mapped = nullptr;   // mapped by the layer to force its bits
};

struct Flip {
    std::uint32_t* word;
    std::uint32_t flipped;  // what the word held right after the flip
    std::uint32_t mask;
};

struct Layer {
    std::mutex mutex;
    PFN_vkGetInstanceProcAddr next_instance_lookup = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr next_device_lookup = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkDestroyDevice destroy_device = nullptr;
    PFN_vkAllocateMemory allocate_memory = nullptr;
    PFN_vkFreeMemory free_memory = nullptr;
    PFN_vkMapMemory map_memory = nullptr;
    PFN_vkUnmapMemory unmap_memory = nullptr;
    PFN_vkQueueSubmit queue_submit = nullptr;
    PFN_vkWaitForFences wait_for_fences = nullptr;
    PFN_vkDeviceWaitIdle device_wait_idle = nullptr;
    FaultSettings settings;
    std::vector<Allocation> live;
    std::uint64_t submissions = 0;
    std::uint64_t waits = 0;  // fence waits
    bool lost = false;
    std::vector<Flip> flips;
    std::uint64_t random_state = 0x9E3779B97F4A7C15ull;
};

Layer layer;

std::uint64_t live_bytes()
{
    std::uint64_t total = 0;
    for (const Allocation& allocation : layer.live) total += allocation.size;
    return total;
}

std::uint64_t next_random()
{
    // xorshift64*: the same faults in every run.
    layer.random_state ^= layer.random_state >> 12;
    layer.random_state ^= layer.random_state << 25;
    layer.random_state ^= layer.random_state >> 27;
    return layer.random_state * 0x2545F4914F6CDD1Dull;
}

// The word at `offset` of the device's live memory, mapped on first use;
// null outside it. Called with the lock held, as everything below.
std::uint32_t* word_at(std::uint64_t offset)
{
    for (Allocation& allocation : layer.live) {
        if (offset < allocation.start || offset >= allocation.start + allocation.size) continue;
        if (allocation.mapped == nullptr &&
            layer.map_memory(layer.device, allocation.memory, 0, VK_WHOLE_SIZE, 0, &allocation.mapped) != VK_SUCCESS) {
            allocation.mapped = nullptr;
            return nullptr;
        }
        return reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(allocation.mapped) +
                                                (offset - allocation.start) / 4 * 4);
    }
    return nullptr;
}

template <typename Change>
void each_word(const ByteSpan& span, Change change)
{
    for (std::uint64_t offset = span.offset / 4 * 4; offset < span.offset + span.length; offset += 4) {
        if (std::uint32_t* word = word_at(offset)) change(*word);
    }
}

void force_faults()
{
    for (const Flip& flip : layer.flips)
        if (*flip.word == flip.flipped) *flip.word ^= flip.mask;
    layer.flips.clear();
    for (const StuckBit& stuck : layer.settings.stuck) {
        std::uint32_t* word = word_at(stuck.offset);
        if (word == nullptr) continue;
        if (stuck.level)
            *word |= 1u << stuck.bit;
        else
            *word &= ~(1u << stuck.bit);
    }
    for (const ByteSpan& dead : layer.settings.dead)
        each_word(dead, [](std::uint32_t& word) { word = static_cast<std::uint32_t>(next_random() >> 32); });
    for (const FlakyBit& flaky : layer.settings.flaky) {
        each_word(flaky.span, [&flaky](std::uint32_t& word) {
            if (next_random() % 100 >= flaky.percent) return;
            word ^= 1u << flaky.bit;
            layer.flips.push_back({&word, word, 1u << flaky.bit});
        });
    }
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks* allocator, VkDeviceMemory* memory)
{
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (layer.settings.ceiling > 0 && live_bytes() + info->allocationSize > layer.settings.ceiling)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    const VkResult result = layer.allocate_memory(device, info, allocator, memory);
    if (result == VK_SUCCESS) {
        const std::uint64_t start = layer.live.empty() ? 0 : layer.live.back().start + layer.live.back().size;
        layer.live.push_back({*memory, start, info->allocationSize, nullptr});
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* allocator)
{
    std::lock_guard<std::mutex> lock(layer.mutex);
    for (auto it = layer.live.begin(); it != layer.live.end(); ++it) {
        if (it->memory != memory) continue;
        if (it->mapped != nullptr) layer.unmap_memory(device, memory);
        layer.flips.clear();
        layer.live.erase(it);
        break;
    }
    layer.free_memory(device, memory, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                           VkFence fence)
{
    std::lock_guard<std::mutex> lock(layer.mutex);
    ++layer.submissions;
    if (layer.settings.lose_after > 0 && layer.submissions > layer.settings.lose_after) layer.lost = true;
    if (layer.lost) return VK_ERROR_DEVICE_LOST;
    force_faults();
    return layer.queue_submit(queue, count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL WaitForFences(VkDevice device, std::uint32_t count, const VkFence* fences,
                                             VkBool32 wait_all, std::uint64_t timeout)
{
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        if (layer.lost) return VK_ERROR_DEVICE_LOST;
        if (++layer.waits == layer.settings.time_out) return VK_TIMEOUT;
    }
    // Not under the lock: another thread's submission may be what ends it.
    const VkResult result = layer.wait_for_fences(device, count, fences, wait_all, timeout);
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (result == VK_SUCCESS) force_faults();
    return result;
}

// A lost device's work ends in finite time, but the wait says it was lost.
VKAPI_ATTR VkResult VKAPI_CALL DeviceWaitIdle(VkDevice device)
{
    const VkResult result = layer.device_wait_idle(device);
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (layer.lost) return VK_ERROR_DEVICE_LOST;
    if (result == VK_SUCCESS) force_faults();
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator)
{
    std::lock_guard<std::mutex> lock(layer.mutex);
    for (const Allocation& allocation : layer.live)
        if (allocation.mapped != nullptr) layer.unmap_memory(device, allocation.memory);
    layer.live.clear();
    layer.flips.clear();
    layer.destroy_device(device, allocator);
    layer.device = VK_NULL_HANDLE;
}

template <typename Chain>
Chain* find_link(const void* next, VkStructureType type)
{
    for (auto* info = static_cast<Chain*>(const_cast<void*>(next)); info != nullptr;
         info = static_cast<Chain*>(const_cast<void*>(info->pNext))) {
        if (info->sType == type && info->function == VK_LAYER_LINK_INFO) return info;
    }
    return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance)
{
    auto* link = find_link<VkLayerInstanceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result == VK_SUCCESS) {
        layer.next_instance_lookup = next;
        layer.instance = *instance;
    }
    return result;
}

template <typename Function>
void resolve(Function& function, const char* name)
{
    function = reinterpret_cast<Function>(layer.next_device_lookup(layer.device, name));
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator, VkDevice* device)
{
    auto* link = find_link<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next_instance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next_device = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateDevice>(next_instance(layer.instance, "vkCreateDevice"));
    const VkResult result = create(physical, info, allocator, device);
    if (result != VK_SUCCESS) return result;
    std::lock_guard<std::mutex> lock(layer.mutex);
    layer.next_device_lookup = next_device;
    layer.device = *device;
    resolve(layer.destroy_device, "vkDestroyDevice");
    resolve(layer.allocate_memory, "vkAllocateMemory");
    resolve(layer.free_memory, "vkFreeMemory");
    resolve(layer.map_memory, "vkMapMemory");
    resolve(layer.unmap_memory, "vkUnmapMemory");
    resolve(layer.queue_submit, "vkQueueSubmit");
    resolve(layer.wait_for_fences, "vkWaitForFences");
    resolve(layer.device_wait_idle, "vkDeviceWaitIdle");
    layer.settings = fault_settings_from_environment();
    layer.live.clear();
    layer.submissions = 0;
    layer.waits = 0;
    layer.lost = false;
    return VK_SUCCESS;
}

PFN_vkVoidFunction device_function(const char* name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name)
{
    if (PFN_vkVoidFunction own = device_function(name)) return own;
    return layer.next_device_lookup != nullptr ? layer.next_device_lookup(device, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name)
{
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
    if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice);
    if (PFN_vkVoidFunction own = device_function(name)) return own;
    return layer.next_instance_lookup != nullptr ? layer.next_instance_lookup(instance, name) : nullptr;
}

PFN_vkVoidFunction device_function(const char* name)
{
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
    static const Entry entries[] = {
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice)},
        {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(&AllocateMemory)},
        {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(&FreeMemory)},
        {"vkQueueSubmit", reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit)},
        {"vkWaitForFences", reinterpret_cast<PFN_vkVoidFunction>(&WaitForFences)},
        {"vkDeviceWaitIdle", reinterpret_cast<PFN_vkVoidFunction>(&DeviceWaitIdle)},
    };
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

}  // namespace

LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version)
{
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
    if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
