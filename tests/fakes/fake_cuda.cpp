// A stand-in for the NVIDIA CUDA driver library: devices from a settings
// file, host memory behind device allocations, stuck bits on read-back and
// failures on demand. Exports follow NVIDIA's driver API reference.
//
// Settings (file named by ORVALEN_FAKE_CUDA_CONFIG):
//   device = <name> | <pci bus id> | <total bytes> | <free bytes>   name and
//                                      bus id with fake::unescaped's \xHH
//   luid = <device index> <number, e.g. 0x3f0> [<node mask>]   what
//                                      cuDeviceGetLuid gives, as on Windows
//                                      (node mask 1 unless given; 0 as in TCC
//                                      mode); without it the call is not
//                                      supported, as on Linux
//   driver_version = 12040
//   uuid = <device index> <GPU-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>   what
//                                      cuDeviceGetUuid gives; without it the
//                                      call is not supported
//   compute_mode = <device index> <0 default|1 exclusive thread|2 prohibited|
//                                      3 exclusive process>
//   held_elsewhere = <device index>    another process has a context on the
//                                      device: in an exclusive mode every
//                                      context is refused with 46
//                                      (CUDA_ERROR_DEVICE_UNAVAILABLE), as in
//                                      prohibited mode
//   fills_lost_after_fault = 1         once failed work has spoilt a context
//                                      on a device, fills queued there later
//                                      are lost (the card did not come back)
//   alloc_ceiling = <bytes> [<device index>]   larger cuMemAlloc requests (on
//                                      that device only, when one is named):
//                                      out of memory
//   stuck_bit = <bit> <0|1> <offset> <length> [<n>]   as the simulated faults, in
//                                      every allocation, or only in the n-th
//                                      one made (1: the first cuMemAlloc that
//                                      succeeded), such as the verify kernel's
//                                      counters and flags after the buffer
//   stuck_bit_on = <device index> <bit> <0|1> <offset> <length>   as
//                                      stuck_bit, in every allocation on
//                                      that device only
//   kernel_misread = <bit> <offset> <n>   the n-th kernel launch that reads
//                                      the word at <offset> of an allocation
//                                      sees <bit> inverted there; reads back
//                                      see the word as stored (the proof
//                                      screens the whole buffer once, so 2 is
//                                      the first pass's screen)
//   vram_size = <bytes>                each device's VRAM: allocations take it
//                                      in the order they are made, and what
//                                      does not fit is host-backed, as with
//                                      Windows' sysmem fallback: fills and
//                                      device-side copies move those bytes at
//                                      the link rate (0, the default: all VRAM)
//   fail = <call> <result> [<n>|every] <call> without _v2, e.g. cuMemAlloc
//   gpu_lost = <call> <n> [<result>]   the call's n-th use loses the GPU: it
//                                      and every later call return <result>
//                                      (default 999), except the calls that
//                                      give things back, which still do
//   hang = <call> [<n>] [<device index>]   the call's n-th use (1 when not
//                                      given; counted on that device only
//                                      when one is named) never returns: it
//                                      blocks, holding up no other thread's
//                                      calls, until the process ends, as a
//                                      driver call on a wedged card does.
//                                      <call> as fail's; a _v2 suffix is
//                                      ignored
//   lost_marker = <path>               written with the lost GPU's bus id and,
//                                      on a second line, its UUID's 32 hex
//                                      digits when it has one, so that the
//                                      fake NVML (same setting) answers "GPU
//                                      is lost" for it
//   device_bandwidth, link_rate, sm_count, kernel_exec_timeout, integrated,
//   watchdog_seconds, fail_work, dead_region, flaky_bit, ecc_uncorrectable:
//                                      the device model, see fake_device.h
//   jit_refuse, kernels, twin_blind_from, twin_phantom_at: the PTX modules,
//                                      the interpreter that runs them and the
//                                      kernels' host twins, see
//                                      fake_cuda_modules.cpp
//   report = <path>                    written at unload: live allocations,
//                                      contexts and modules, and how often
//                                      each call ran
//
// Build switches: FAKE_CUDA_V2_NAMES (1: _v2 exports, plain ones are legacy
// 32-bit forms that refuse; 0: plain names only), FAKE_CUDA_ERROR_NAMES,
// FAKE_CUDA_OMIT_DTOD (lacks a required entry point), FAKE_CUDA_ASYNC (the
// asynchronous copies of fake_async.cpp), FAKE_CUDA_MODULES (0: no module
// exports, as an old driver).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_async.h"
#include "fake_config.h"
#include "fake_device.h"
#include "fake_cuda_device.h"

typedef unsigned int CUresult;
typedef int CUdevice;
typedef unsigned long long CUdeviceptr;
// A context handle is the address of one of these. Primary contexts sit inside their Device; the
// others are made with new in ctx_create and deleted in ctx_destroy or at unload.
struct CUctx_st {
    CUdevice device;
    bool primary;
};
typedef CUctx_st* CUcontext;
// An event takes the time at which the device work queued before it ends.
struct CUevent_st {
    CUcontext context;
    // False until event_record has run; until then `at` holds no usable time, and
    // event_elapsed_time refuses the event.
    bool recorded;
    fake::DeviceModel::Clock::time_point at;
};
typedef CUevent_st* CUevent;

namespace {

// The driver API's own codes. Success is 0, which is what lets the functions below write `if
// (CUresult forced = ...) return forced;` and go on only when nothing is wrong.
enum : CUresult {
    success = 0,
    invalid_value = 1,
    device_unavailable = 46,
    out_of_memory = 2,
    not_initialized = 3,
    no_device = 100,
    invalid_device = 101,
    invalid_context = 201,
    ecc_uncorrectable = 214,
    invalid_handle = 400,
    not_ready = 600,
    not_supported = 801,
};

// One card, made from one device setting; its position in Driver::devices is its CUdevice number.
// Handles to primary_context are addresses into that vector, so the vector must not grow once the
// settings are read.
struct Device {
    std::string name;
    std::string bus_id;
    std::uint64_t total = 0;
    // The budget for allocations on the card, before any are made: mem_alloc refuses what would
    // exceed it and mem_get_info reports what is left of it.
    std::uint64_t free = 0;
    // The primary context counts as live only while this is above 0.
    int primary_references = 0;
    CUctx_st primary_context{0, true};
    std::uint64_t luid = 0;
    bool has_luid = false;
    unsigned char uuid[16] = {};
    bool has_uuid = false;
    int compute_mode = 0;
    // Matters only in compute modes 1 and 3; see compute_mode_admits.
    bool held_elsewhere = false;
    bool spoilt = false;  // failed work has broken a context on it
    unsigned int node_mask = 1;
};

// "GPU-" and 32 hex digits with dashes anywhere; false when malformed.
bool parse_uuid(const std::string& text, unsigned char out[16])
{
    // Dashes are dropped wherever they stand, so only the count of the remaining characters
    // decides whether the text is accepted.
    std::string digits;
    // Skips the four characters of "GPU-" when the text starts with them; a bare UUID is read from
    // its first character.
    for (std::size_t i = text.rfind("GPU-", 0) == 0 ? 4 : 0; i < text.size(); ++i)
        if (text[i] != '-') digits += text[i];
    if (digits.size() != 32) return false;
    // Two digits make one byte, in reading order: text that starts 0a1b gives out[0] = 0x0a and
    // out[1] = 0x1b.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<unsigned char>(std::strtoul(digits.substr(static_cast<std::size_t>(2 * i), 2).c_str(), nullptr, 16));
    return true;
}

// A bit that reads as `value` whatever is stored. Offset and length are bytes from the start of an
// allocation, and a length of 0 reaches to its end.
struct Fault {
    std::uint32_t bit;
    bool value;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t allocation;  // 0: every allocation
    int device;                // -1: every device
};

// The record of a device allocation. Its key in Driver::allocations is the address of the host
// memory behind it, which also serves as the device address, so queued work can turn a CUdeviceptr
// straight into a pointer.
struct Allocation {
    std::uint64_t bytes;
    // Fixed when the allocation is made: a later free elsewhere does not move host-backed bytes
    // into VRAM.
    std::uint64_t vram_bytes;  // the first bytes, in VRAM; the rest is host-backed
    CUdevice device;
    CUcontext context;
    // Shared with the copies that a stream may still be running.
    std::shared_ptr<fake::ReadCounts> reads;
    // Taken from a counter that only rises, so a freed allocation's number is not given out again.
    std::uint64_t number;  // 1 for the first allocation made
};

struct Driver {
    std::vector<Device> devices;
    int version = 12040;
    // Largest single request that mem_alloc grants, in bytes; 0 means no ceiling.
    std::uint64_t ceiling = 0;
    int ceiling_device = -1;  // -1: every device
    // Applies to each card separately; 0 keeps every allocation wholly in VRAM.
    std::uint64_t vram_size = 0;
    std::vector<Fault> faults;
    struct Misread {
        std::uint32_t bit = 32;  // above 31: none
        std::uint64_t offset = 0;
        std::uint64_t nth = 0;
        std::uint64_t reads = 0;  // kernel reads of the word so far
    } misread;
    std::string report;
    fake::CallLog calls;
    // Keeps the queued device work, the time it takes and the errors it leaves on a context;
    // settings that this class does not know go to it.
    fake::DeviceModel model;
    bool initialised = false;
    // Ordered by start address, which lets find() locate the allocation around an address inside
    // it.
    std::map<CUdeviceptr, Allocation> allocations;
    // Contexts from ctx_create only. Primary contexts must not be put here, as the destructor
    // deletes each entry.
    std::vector<CUcontext> created;
    std::vector<CUevent> events;
    // Current to the calling thread only, as the driver's: each thread makes
    // its own context current.
    static thread_local CUcontext current;
    // Uses of the old export forms, which do not pass through enter() and so are missing from the
    // per-call counts.
    std::uint64_t legacy_calls = 0;
    std::string hang_call;
    std::uint64_t hang_nth = 1;
    int hang_device = -1;  // -1: any
    // Counts only uses on the device the setting names, when it names one.
    std::uint64_t hang_uses = 0;
    std::string lost_call;
    std::uint64_t lost_nth = 0;
    std::uint64_t lost_uses = 0;
    // What calls return once the card is lost, unless the gpu_lost setting gives another code.
    CUresult lost_code = 999;
    // Stays set once lose_gpu has set it; there is no way back within the process.
    bool lost = false;
    std::string lost_marker;
    // Counts successful allocations only, so a refused request does not shift the numbers that
    // stuck_bit refers to.
    std::uint64_t allocations_made = 0;
    bool fills_lost_after_fault = false;

    // Finds only devices already read, so a setting that names a device index has to stand below
    // that device's line in the file; otherwise it is ignored.
    Device* device_at(const std::string& index_text)
    {
        const std::size_t index = static_cast<std::size_t>(fake::to_number(index_text));
        return index < devices.size() ? &devices[index] : nullptr;
    }

    Driver()
    {
        for (const auto& setting : fake::read_settings("ORVALEN_FAKE_CUDA_CONFIG")) {
            const std::string& key = setting.first;
            const std::string& value = setting.second;
            if (key == "device") {
                std::vector<std::string> fields = fake::split_fields(value, '|');
                fields.resize(4);
                Device device;
                device.name = fake::unescaped(fields[0]);
                device.bus_id = fake::unescaped(fields[1]);
                device.total = fake::to_number(fields[2]);
                device.free = fields[3].empty() ? device.total : fake::to_number(fields[3]);
                devices.push_back(device);
            } else if (key == "luid") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(3);
                const std::size_t index = static_cast<std::size_t>(fake::to_number(fields[0]));
                if (index < devices.size()) {
                    devices[index].luid = fake::to_number(fields[1]);
                    devices[index].has_luid = true;
                    if (!fields[2].empty()) devices[index].node_mask = static_cast<unsigned int>(fake::to_number(fields[2]));
                }
            } else if (key == "uuid" || key == "compute_mode") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(2);
                if (Device* device = device_at(fields[0])) {
                    if (key == "uuid")
                        device->has_uuid = parse_uuid(fields[1], device->uuid);
                    else
                        device->compute_mode = static_cast<int>(fake::to_number(fields[1]));
                }
            } else if (key == "held_elsewhere") {
                if (Device* device = device_at(value)) device->held_elsewhere = true;
            } else if (key == "fills_lost_after_fault") {
                fills_lost_after_fault = fake::to_number(value) != 0;
            } else if (key == "driver_version") {
                version = static_cast<int>(fake::to_number(value));
            } else if (key == "kernel_misread") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(3);
                misread.bit = static_cast<std::uint32_t>(fake::to_number(fields[0]));
                misread.offset = fake::to_number(fields[1]) / 4 * 4;
                misread.nth = fields[2].empty() ? 1 : fake::to_number(fields[2]);
            } else if (key == "alloc_ceiling") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(2);
                ceiling = fake::to_number(fields[0]);
                if (!fields[1].empty()) ceiling_device = static_cast<int>(fake::to_number(fields[1]));
            } else if (key == "vram_size") {
                vram_size = fake::to_number(value);
            } else if (key == "stuck_bit") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(5);
                faults.push_back({static_cast<std::uint32_t>(fake::to_number(fields[0])), fake::to_number(fields[1]) != 0,
                                  fake::to_number(fields[2]), fake::to_number(fields[3]),
                                  fields[4].empty() ? 0 : fake::to_number(fields[4]), -1});
            } else if (key == "stuck_bit_on") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(5);
                faults.push_back({static_cast<std::uint32_t>(fake::to_number(fields[1])), fake::to_number(fields[2]) != 0,
                                  fake::to_number(fields[3]), fake::to_number(fields[4]), 0,
                                  static_cast<int>(fake::to_number(fields[0]))});
            } else if (key == "fail") {
                calls.add_rule(fake::parse_fail_rule(value));
            } else if (key == "report") {
                report = value;
            } else if (key == "gpu_lost") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(3);
                lost_call = fields[0];
                lost_nth = fields[1].empty() ? 1 : fake::to_number(fields[1]);
                if (!fields[2].empty()) lost_code = static_cast<CUresult>(fake::to_number(fields[2]));
            } else if (key == "hang") {
                std::vector<std::string> fields = fake::split_fields(value, ' ');
                fields.resize(3);
                hang_call = fields[0].size() > 3 && fields[0].compare(fields[0].size() - 3, 3, "_v2") == 0
                                ? fields[0].substr(0, fields[0].size() - 3)
                                : fields[0];
                if (!fields[1].empty()) hang_nth = fake::to_number(fields[1]);
                if (!fields[2].empty()) hang_device = static_cast<int>(fake::to_number(fields[2]));
            } else if (key == "lost_marker") {
                lost_marker = value;
            } else {
                model.accept(key, value);
            }
        }
        for (std::size_t i = 0; i < devices.size(); ++i) devices[i].primary_context.device = static_cast<CUdevice>(i);
        // A context another thread has destroyed (a pointer that may dangle)
        // runs no work; a primary context is always the device's own.
        model.set_card_of([this](const void* context) {
            for (const Device& device : devices) {
                if (&device.primary_context == context) return device.primary_context.device;
            }
            for (CUcontext made : created) {
                if (made == context) return made->device;
            }
            return -1;
        });
#if FAKE_CUDA_ASYNC
        fake::open_async();
#endif
    }

    // Runs at unload: collects the counts of what was never given back, writes the report and only
    // then releases it. Releasing first would leave nothing to count.
    ~Driver()
    {
        std::uint64_t contexts = created.size();
        // Counts references, not contexts: a primary context retained twice and never released
        // adds 2.
        for (const Device& device : devices) contexts += static_cast<std::uint64_t>(device.primary_references);
        std::vector<std::pair<std::string, std::uint64_t>> values = {
            {"live_allocations", allocations.size()}, {"live_contexts", contexts}, {"legacy_calls", legacy_calls},
            {"live_events", events.size()},
            {"live_modules", fake_cuda::live_modules()}};
        for (const auto& value : fake_cuda::kernel_report()) values.push_back(value);
#if FAKE_CUDA_ASYNC
        // Must come before the allocations are freed: it joins the stream threads, which may still
        // be copying out of that memory.
        for (const auto& value : fake::close_async()) values.push_back(value);
#endif
        fake::write_report(report, values, calls);
        for (auto& allocation : allocations) std::free(reinterpret_cast<void*>(allocation.first));
        // Primary contexts are members of their devices and go with the vector, so they are not
        // deleted here.
        for (CUcontext context : created) delete context;
        for (CUevent event : events) delete event;
    }

    // Looks the pointer up by address and does not read through it, so a handle to a destroyed
    // context can be asked about. A primary context is live only while someone holds a reference
    // to it.
    bool context_is_live(CUcontext context) const
    {
        if (context == nullptr) return false;
        for (CUcontext made : created) {
            if (made == context) return true;
        }
        for (const Device& device : devices) {
            if (&device.primary_context == context && device.primary_references > 0) return true;
        }
        return false;
    }

    // The allocation that holds [address, address + bytes), or null.
    const std::pair<const CUdeviceptr, Allocation>* find(CUdeviceptr address, std::uint64_t bytes) const
    {
        // upper_bound gives the first allocation that starts beyond the address, so the one before
        // it is the only one that can hold it. If there is none before, the address lies below
        // every allocation.
        auto it = allocations.upper_bound(address);
        if (it == allocations.begin()) return nullptr;
        --it;
        std::uint64_t offset = address - it->first;
        // Compared by subtraction, so a huge `bytes` cannot wrap around. With 64 bytes allocated,
        // offset 40 and 32 bytes fail, as only 24 are left; offset 64 with 0 bytes still passes.
        if (offset > it->second.bytes || bytes > it->second.bytes - offset) return nullptr;
        return &*it;
    }

    // Bytes of [address, address + bytes) that lie in host-backed memory.
    std::uint64_t host_backed(CUdeviceptr address, std::uint64_t bytes) const
    {
        const auto* allocation = find(address, bytes);
        if (allocation == nullptr || vram_size == 0) return 0;
        const std::uint64_t offset = address - allocation->first;
        const std::uint64_t vram = allocation->second.vram_bytes;
        // VRAM holds the front of an allocation, so a range that starts past it is host-backed
        // throughout.
        if (offset >= vram) return bytes;
        // Only the tail beyond the VRAM part counts: with 60 bytes in VRAM, a range of 30 from
        // offset 40 ends at 70, which leaves 10.
        return offset + bytes > vram ? offset + bytes - vram : 0;
    }

    // Summed over live allocations each time, so freed VRAM is available to the next allocation
    // without any bookkeeping in mem_free.
    std::uint64_t vram_used_on(CUdevice device) const
    {
        std::uint64_t total = 0;
        for (const auto& allocation : allocations) {
            if (allocation.second.device == device) total += allocation.second.vram_bytes;
        }
        return total;
    }

    // Counts host-backed bytes too: they draw on the card's free budget just as those in VRAM do.
    std::uint64_t allocated_on(CUdevice device) const
    {
        std::uint64_t total = 0;
        for (const auto& allocation : allocations) {
            if (allocation.second.device == device) total += allocation.second.bytes;
        }
        return total;
    }
};

// Each thread starts without a context and has to set or create one before calls that need it.
thread_local CUcontext Driver::current = nullptr;
// The one instance. Its constructor reads the settings at load time, before an export can be
// called, and its destructor writes the report.
Driver driver;

// Falls back to device 0 when the thread has no context, so hang and ceiling settings that name
// device 0 also match such a thread.
int current_device()
{
    return driver.current != nullptr ? driver.current->device : 0;
}

// Whether work on [address, address + bytes) meets uncorrectable ECC errors.
bool ecc_hit(CUdeviceptr address, std::uint64_t bytes, bool writes)
{
    // A range that is not inside one allocation has no offset to judge and meets no error here;
    // callers refuse such a range on their own.
    const auto* allocation = driver.find(address, bytes);
    return allocation != nullptr &&
           driver.model.ecc_touched(address - allocation->first, bytes, allocation->second.bytes, writes);
}

// Something has written [address, address + bytes) of an allocation.
void wrote(CUdeviceptr address, std::uint64_t bytes)
{
    // Every write to device memory has to end up here, whether from a fill, a copy or a kernel, so
    // that the allocation's read counts learn that the words are new. A range outside a live
    // allocation is ignored.
    const auto* allocation = driver.find(address, bytes);
    if (allocation != nullptr) allocation->second.reads->written(address - allocation->first, bytes);
}

// The calls that give things back still do after the GPU is lost, so that
// a lost card leaks nothing of the process's.
bool gives_back(const std::string& call)
{
    // Names as enter() receives them, without a _v2 suffix. A new call that releases something
    // belongs in this list, or it will be refused once the card is lost.
    return call == "cuMemFree" || call == "cuCtxDestroy" || call == "cuDevicePrimaryCtxRelease" ||
           call == "cuCtxSetCurrent" || call == "cuStreamDestroy" || call == "cuMemFreeHost" ||
           call == "cuModuleUnload";
}

// Called once, as enter() asks for it only while the card is not lost yet. The flag covers the
// whole driver: calls for other devices fail from then on as well, but the marker names one card.
void lose_gpu()
{
    driver.lost = true;
    if (driver.lost_marker.empty() || driver.devices.empty()) return;
    // The card lost is that of the calling thread's context, or the first one when the thread has
    // none.
    const CUdevice device = driver.current != nullptr ? driver.current->device : 0;
    const Device& lost = driver.devices[static_cast<std::size_t>(device)];
    // A marker that cannot be opened is passed over; the loss itself already stands.
    if (std::FILE* marker = std::fopen(driver.lost_marker.c_str(), "w")) {
        std::fputs(lost.bus_id.c_str(), marker);
        // The card itself, for an NVML that places it at another bus id.
        if (lost.has_uuid) {
            std::fputc('\n', marker);
            // Two digits for each of the 16 bytes, without dashes or a "GPU-" prefix: 32
            // characters in all.
            for (unsigned char byte : lost.uuid) std::fprintf(marker, "%02x", byte);
        }
        std::fclose(marker);
    }
}

// The use of the call that the hang setting names blocks for good, with
// the driver lock given up.
void hang_if_told(const char* call)
{
    if (driver.hang_call != call) return;
    // Tested before the counter moves, so uses on other devices do not bring the hang closer.
    if (driver.hang_device >= 0 && driver.hang_device != current_device()) return;
    // Equality lets just one use block: with n = 2, the first passes, the second hangs and a third
    // from another thread passes again.
    if (++driver.hang_uses != driver.hang_nth) return;
    // The export still holds the driver lock at this point. Without giving it up, the endless
    // sleep would block every other thread's calls too.
    const fake::DriverLockReleased released;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Counts the call and tells what it has to return before doing anything.
CUresult enter(const char* call, bool needs_init = true)
{
    // First of all, so that uses which then hang, fail or meet a lost card are in the report's
    // counts.
    int forced = driver.calls.enter(call);
    hang_if_told(call);
    // Uses are counted only until the loss. With n = 3 the first two go on and the third sets the
    // flag, which the next line then applies to that same use.
    if (!driver.lost && driver.lost_call == call && ++driver.lost_uses >= driver.lost_nth) lose_gpu();
    // Outranks a forced result and the initialisation check. Calls that give things back pass on
    // to both of those as if the card were there.
    if (driver.lost && !gives_back(call)) return driver.lost_code;
    if (forced != 0) return static_cast<CUresult>(forced);
    // cuInit and cuDriverGetVersion pass false for needs_init, as they must work before
    // initialisation.
    if (needs_init && !driver.initialised) return not_initialized;
    return success;
}

// A call on the current context first sees the device work that has ended
// (a call that waits: all of it), then any error failed work left there.
CUresult device_state(bool waits)
{
    // Waiting covers the calling thread's context only. Without it, work whose time is over is
    // still retired, so that its effects and its error show up before the call proceeds.
    if (waits) {
        driver.model.finish_all(driver.current);
    } else {
        driver.model.retire_ended();
    }
    return static_cast<CUresult>(driver.model.context_error(driver.current));
}

// A context that failed work has broken takes its allocations with it.
void end_context(CUcontext context)
{
    // A false answer from the model ends it here, and the caller stays responsible for allocations
    // the context still has.
    if (!driver.model.end_context(context)) return;
    // Outlives the context: with fills_lost_after_fault set, fills queued on this card from any
    // later context then do nothing.
    driver.devices[static_cast<std::size_t>(context->device)].spoilt = true;
    for (auto it = driver.allocations.begin(); it != driver.allocations.end();) {
        if (it->second.context == context) {
            std::free(reinterpret_cast<void*>(it->first));
            // erase returns the next element, so the iterator is advanced only in the other
            // branch.
            it = driver.allocations.erase(it);
        } else {
            ++it;
        }
    }
}

bool valid_device(CUdevice device)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return device >= 0 && static_cast<std::size_t>(device) < driver.devices.size();
}

CUresult copy_text(char* out, int length, const std::string& text)
{
    if (out == nullptr || length <= 0) return invalid_value;
    // One place is kept for the terminator and longer text is cut: a length of 8 turns "GeForce
    // RTX" into "GeForce", and a length of 1 gives an empty string.
    std::size_t count = text.size() < static_cast<std::size_t>(length - 1) ? text.size() : static_cast<std::size_t>(length - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return success;
}

// Forces the stuck bits onto the words just read, in the reader's copy `out`; the stored memory
// stays as it was written. Both the read and the fault are turned into ranges of 32-bit words, and
// only their overlap is changed.
void apply_faults(std::uint64_t read_offset, std::uint64_t allocation_bytes, std::uint64_t allocation_number,
                  CUdevice device, unsigned char* out, std::uint64_t bytes)
{
    // Bits are numbered within aligned words, so a read that starts inside a word is passed on
    // unchanged.
    if (read_offset % 4 != 0) return;
    const std::uint64_t r0 = read_offset / 4;
    // A rest of one to three bytes at the end is no whole word and is not touched.
    const std::uint64_t r1 = r0 + bytes / 4;
    for (const Fault& fault : driver.faults) {
        if (fault.bit > 31 || (fault.allocation != 0 && fault.allocation != allocation_number)) continue;
        if (fault.device >= 0 && fault.device != device) continue;
        // The fault runs to the end of the allocation unless its length is given and stops short
        // of that.
        std::uint64_t end = allocation_bytes;
        if (fault.length != 0 && fault.offset + fault.length < allocation_bytes) end = fault.offset + fault.length;
        if (end <= fault.offset) continue;
        const std::uint64_t f0 = fault.offset / 4;
        // Rounded up so that a partly covered last word counts. Offset 100 and length 10 end at
        // 110, which gives words 25 up to but not including 28.
        const std::uint64_t f1 = (end + 3) / 4;
        // Words are counted from the start of the allocation, while `out` begins at word r0. A
        // 32-byte read from offset 96 covers words 24 to 31, so word 25 is found at out + 4.
        for (std::uint64_t w = (r0 > f0 ? r0 : f0); w < (r1 < f1 ? r1 : f1); ++w) {
            std::uint32_t word;
            // memcpy keeps this valid when the caller's buffer is not aligned for 32-bit access.
            std::memcpy(&word, out + (w - r0) * 4, 4);
            if (fault.value) {
                word |= (1u << fault.bit);
            } else {
                word &= ~(1u << fault.bit);
            }
            std::memcpy(out + (w - r0) * 4, &word, 4);
        }
    }
}

// A kernel's read of [offset, offset + bytes) of an allocation, which
// kernel_misread may spoil once.
void misread_in_kernel(std::uint64_t offset, unsigned char* words, std::uint64_t bytes)
{
    auto& misread = driver.misread;
    // Reads that miss the word return before the counter moves, so the n-th read means the n-th
    // one that covers it. The first test holds for the default bit of 32, which switches the
    // setting off.
    if (misread.bit > 31 || misread.offset < offset || misread.offset - offset >= bytes) return;
    if (++misread.reads != misread.nth) return;
    // Inverts the bit in the kernel's copy only. Bit 13 lies in byte 1 of the little-endian word,
    // under mask 1 << 5.
    words[misread.offset - offset + misread.bit / 8] ^= static_cast<unsigned char>(1u << (misread.bit % 8));
}

// --- implementations, exported below under their names ---

CUresult init(unsigned int flags)
{
    if (CUresult forced = enter("cuInit", false)) return forced;
    // Like the driver API, which reserves the flags, this takes only 0; the driver stays
    // uninitialised otherwise.
    if (flags != 0) return invalid_value;
    driver.initialised = true;
    return success;
}

CUresult driver_get_version(int* version)
{
    if (CUresult forced = enter("cuDriverGetVersion", false)) return forced;
    if (version == nullptr) return invalid_value;
    *version = driver.version;
    return success;
}

CUresult device_get_count(int* count)
{
    if (CUresult forced = enter("cuDeviceGetCount")) return forced;
    if (count == nullptr) return invalid_value;
    *count = static_cast<int>(driver.devices.size());
    return success;
}

CUresult device_get(CUdevice* device, int ordinal)
{
    if (CUresult forced = enter("cuDeviceGet")) return forced;
    if (device == nullptr) return invalid_value;
    // Ordinal and device handle are the same number here, which is why one check serves both.
    if (!valid_device(ordinal)) return invalid_device;
    *device = ordinal;
    return success;
}

CUresult device_get_name(char* name, int length, CUdevice device)
{
    if (CUresult forced = enter("cuDeviceGetName")) return forced;
    if (!valid_device(device)) return invalid_device;
    // copy_text checks the buffer and its length, so a bad device is reported before a bad buffer.
    return copy_text(name, length, driver.devices[static_cast<std::size_t>(device)].name);
}

CUresult device_get_pci_bus_id(char* bus_id, int length, CUdevice device)
{
    if (CUresult forced = enter("cuDeviceGetPCIBusId")) return forced;
    if (!valid_device(device)) return invalid_device;
    return copy_text(bus_id, length, driver.devices[static_cast<std::size_t>(device)].bus_id);
}

CUresult device_get_luid(char* luid, unsigned int* node_mask, CUdevice device)
{
    if (CUresult forced = enter("cuDeviceGetLuid")) return forced;
    if (luid == nullptr || node_mask == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    const Device& known = driver.devices[static_cast<std::size_t>(device)];
    if (!known.has_luid) return not_supported;
    // Writes 8 bytes, so the caller's buffer must hold at least that many.
    std::memcpy(luid, &known.luid, sizeof known.luid);  // little-endian, as LUID's low part first
    *node_mask = known.node_mask;
    return success;
}

// The attributes the program asks for; others are not modelled.
CUresult device_get_attribute(int* value, int attribute, CUdevice device)
{
    enum { multiprocessor_count = 16, kernel_exec_timeout = 17, integrated = 18, compute_mode = 20 };
    if (CUresult forced = enter("cuDeviceGetAttribute")) return forced;
    if (value == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    if (attribute == multiprocessor_count) {
        *value = static_cast<int>(driver.model.sm_count());
    } else if (attribute == kernel_exec_timeout) {
        *value = driver.model.kernel_exec_timeout() ? 1 : 0;
    } else if (attribute == integrated) {
        *value = driver.model.integrated() ? 1 : 0;
    } else if (attribute == compute_mode) {
        *value = driver.devices[static_cast<std::size_t>(device)].compute_mode;
    } else {
        return invalid_value;
    }
    return success;
}

CUresult device_total_mem(std::size_t* bytes, CUdevice device)
{
    if (CUresult forced = enter("cuDeviceTotalMem")) return forced;
    if (bytes == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    *bytes = static_cast<std::size_t>(driver.devices[static_cast<std::size_t>(device)].total);
    return success;
}

// What the compute mode says to a new context on the device.
CUresult compute_mode_admits(CUdevice device)
{
    const Device& entry = driver.devices[static_cast<std::size_t>(device)];
    // Both exclusive modes are treated alike. They refuse only a card held by another process, so
    // several contexts of this process are admitted.
    const bool exclusive = entry.compute_mode == 1 || entry.compute_mode == 3;
    if (entry.compute_mode == 2 || (exclusive && entry.held_elsewhere)) return device_unavailable;
    return success;
}

CUresult device_get_uuid(unsigned char* uuid, CUdevice device)
{
    if (CUresult forced = enter("cuDeviceGetUuid")) return forced;
    if (uuid == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    const Device& known = driver.devices[static_cast<std::size_t>(device)];
    if (!known.has_uuid) return not_supported;
    // Copies the 16 raw bytes, neither as text nor terminated.
    std::memcpy(uuid, known.uuid, sizeof known.uuid);
    return success;
}

// Every allocation and error of the primary context go; references stay.
CUresult primary_ctx_reset(CUdevice device)
{
    if (CUresult forced = enter("cuDevicePrimaryCtxReset")) return forced;
    if (!valid_device(device)) return invalid_device;
    CUcontext context = &driver.devices[static_cast<std::size_t>(device)].primary_context;
    // Comes first, as only this clears the error that failed work left and marks the card as
    // spoilt. It frees memory only for a broken context; the loop below does so for one that was
    // sound.
    end_context(context);
    // Afterwards no allocation of the context is left, and old device addresses are refused by
    // find() like any unknown address.
    for (auto it = driver.allocations.begin(); it != driver.allocations.end();) {
        if (it->second.context == context) {
            std::free(reinterpret_cast<void*>(it->first));
            it = driver.allocations.erase(it);
        } else {
            ++it;
        }
    }
    return success;
}

CUresult primary_ctx_get_state(CUdevice device, unsigned int* flags, int* active)
{
    if (CUresult forced = enter("cuDevicePrimaryCtxGetState")) return forced;
    if (flags == nullptr || active == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    *flags = 0;
    *active = driver.devices[static_cast<std::size_t>(device)].primary_references > 0 ? 1 : 0;
    return success;
}

CUresult primary_ctx_retain(CUcontext* context, CUdevice device)
{
    if (CUresult forced = enter("cuDevicePrimaryCtxRetain")) return forced;
    if (context == nullptr) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    // Asked before the reference is counted, so a refused retain needs no release.
    if (CUresult refused = compute_mode_admits(device)) return refused;
    Device& entry = driver.devices[static_cast<std::size_t>(device)];
    // Each retain adds one and needs its own release. All of them get the same handle, the address
    // inside the device entry.
    ++entry.primary_references;
    *context = &entry.primary_context;
    return success;
}

CUresult primary_ctx_release(CUdevice device)
{
    if (CUresult forced = enter("cuDevicePrimaryCtxRelease")) return forced;
    if (!valid_device(device)) return invalid_device;
    Device& entry = driver.devices[static_cast<std::size_t>(device)];
    // A release without a matching retain is refused, which keeps the count from going below 0.
    if (entry.primary_references == 0) return invalid_context;
    // Only the last release ends the context; earlier ones just lower the count.
    if (--entry.primary_references == 0) {
        end_context(&entry.primary_context);
        // Reaches only the calling thread's pointer. Other threads keep theirs, and
        // context_is_live turns them away while the count is 0.
        if (driver.current == &entry.primary_context) driver.current = nullptr;
    }
    return success;
}

CUresult ctx_create(CUcontext* context, unsigned int flags, CUdevice device)
{
    if (CUresult forced = enter("cuCtxCreate")) return forced;
    // This model has no context flags, so anything but 0 is refused.
    if (context == nullptr || flags != 0) return invalid_value;
    if (!valid_device(device)) return invalid_device;
    if (CUresult refused = compute_mode_admits(device)) return refused;
    // Owned by driver.created from the next line on, until ctx_destroy or the unload deletes it.
    CUcontext made = new CUctx_st{device, false};
    driver.created.push_back(made);
    driver.current = made;  // a created context is made current, as the driver does
    *context = made;
    return success;
}

CUresult ctx_destroy(CUcontext context)
{
    if (CUresult forced = enter("cuCtxDestroy")) return forced;
    // The handle is searched for before anything is read from it. A primary context is not in this
    // list and so gets invalid_context: it goes by release instead.
    for (auto it = driver.created.begin(); it != driver.created.end(); ++it) {
        if (*it == context) {
            // Has to run before the delete, as it reads the context's device and frees what a
            // broken context had allocated.
            end_context(context);
            driver.created.erase(it);
            if (driver.current == context) driver.current = nullptr;
            delete context;
            return success;
        }
    }
    return invalid_context;
}

CUresult ctx_set_current(CUcontext context)
{
    if (CUresult forced = enter("cuCtxSetCurrent")) return forced;
    // Null is allowed and leaves the thread without a context. A destroyed or fully released one
    // is refused, and the former context stays current.
    if (context != nullptr && !driver.context_is_live(context)) return invalid_context;
    driver.current = context;
    return success;
}

CUresult ctx_synchronize()
{
    if (CUresult forced = enter("cuCtxSynchronize")) return forced;
    if (!driver.context_is_live(driver.current)) return invalid_context;
    // Waits for all the work queued on this context and answers with the error it left, if any.
    return device_state(true);
}

CUresult mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes)
{
    if (CUresult forced = enter("cuMemGetInfo")) return forced;
    if (free_bytes == nullptr || total_bytes == nullptr) return invalid_value;
    if (!driver.context_is_live(driver.current)) return invalid_context;
    // An error already left on the context comes before any answer, and the outputs stay
    // unwritten.
    if (CUresult state = device_state(false)) return state;
    const Device& device = driver.devices[static_cast<std::size_t>(driver.current->device)];
    // A card with 1000 bytes free at the start and 300 allocated reports 700. Only this process's
    // allocations lower the figure, and it stops at 0.
    std::uint64_t used = driver.allocated_on(driver.current->device);
    *free_bytes = static_cast<std::size_t>(used < device.free ? device.free - used : 0);
    *total_bytes = static_cast<std::size_t>(device.total);
    return success;
}

CUresult mem_alloc(CUdeviceptr* pointer, std::size_t bytes)
{
    if (CUresult forced = enter("cuMemAlloc")) return forced;
    // An empty request is an error here, unlike empty fills and copies, which succeed.
    if (pointer == nullptr || bytes == 0) return invalid_value;
    if (!driver.context_is_live(driver.current)) return invalid_context;
    // A context with an error on it gives no new memory; the caller sees that error, not
    // out_of_memory.
    if (CUresult state = device_state(false)) return state;
    const CUdevice device = driver.current->device;
    const Device& entry = driver.devices[static_cast<std::size_t>(device)];
    std::uint64_t used = driver.allocated_on(device);
    const bool ceiling_here = driver.ceiling_device < 0 || driver.ceiling_device == current_device();
    // Limits one request, not the sum: a request of just the ceiling is granted, and many of them
    // may follow.
    if (driver.ceiling != 0 && ceiling_here && bytes > driver.ceiling) return out_of_memory;
    if (used + bytes > entry.free) return out_of_memory;
    // Zeroed memory makes a read before the first write give the same result on every run.
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) return out_of_memory;
    CUdeviceptr address = reinterpret_cast<CUdeviceptr>(memory);
    std::uint64_t vram_bytes = bytes;
    if (driver.vram_size != 0) {
        const std::uint64_t vram_used = driver.vram_used_on(device);
        // The test guards the unsigned subtraction: without it a full card would seem to have a
        // huge rest.
        const std::uint64_t vram_left = vram_used < driver.vram_size ? driver.vram_size - vram_used : 0;
        // With 100 bytes of VRAM and 70 in use, a request of 50 gets 30 in VRAM and leaves 20
        // host-backed. It is granted all the same, as only the free budget refuses.
        vram_bytes = bytes < vram_left ? bytes : vram_left;
    }
    // Recorded after every check has passed, which also means that the allocation number is drawn
    // only for a success.
    driver.allocations[address] =
        Allocation{bytes, vram_bytes, device, driver.current, std::make_shared<fake::ReadCounts>(bytes),
                   ++driver.allocations_made};
    *pointer = address;
    return success;
}

CUresult mem_free(CUdeviceptr pointer)
{
    if (CUresult forced = enter("cuMemFree")) return forced;
    // Waits first, as work queued on this context may still write to the memory about to be freed.
    // If that work failed, its error is returned and the allocation stays until the context ends
    // or is reset.
    if (CUresult state = device_state(true)) return state;
    // Only the exact start address is accepted; one inside an allocation is refused.
    auto it = driver.allocations.find(pointer);
    if (it == driver.allocations.end()) return invalid_value;
    std::free(reinterpret_cast<void*>(it->first));
    driver.allocations.erase(it);
    return success;
}

CUresult memset_d32(CUdeviceptr destination, unsigned int value, std::size_t word_count)
{
    if (CUresult forced = enter("cuMemsetD32")) return forced;
    if (CUresult state = device_state(false)) return state;
    // An empty fill succeeds before its address is looked at.
    if (word_count == 0) return success;
    // The range has to be word-aligned and lie within one allocation, since the queued fill writes
    // it later without checking again.
    if (destination % 4 != 0 || driver.find(destination, std::uint64_t(word_count) * 4) == nullptr) return invalid_value;
    // Decided now but delivered through the queue: the fill call itself succeeds, and a later call
    // on the context meets the error.
    const int ecc = ecc_hit(destination, std::uint64_t(word_count) * 4, true) ? static_cast<int>(ecc_uncorrectable) : 0;
    // Taken at the time of queuing, so fills queued before the card was spoilt are not dropped by
    // this.
    const bool lost = driver.fills_lost_after_fault && driver.devices[static_cast<std::size_t>(driver.current->device)].spoilt;
    const double host = static_cast<double>(driver.host_backed(destination, std::uint64_t(word_count) * 4));
    // Returns without waiting for the fill, so the closure copies all it needs. The third argument
    // is the bytes moved, on which the model bases the time: 1000 words count as 4000.
    driver.model.queue(driver.current, "cuMemsetD32", 4.0 * static_cast<double>(word_count), [=] {
        // The lost fill still takes its place and time in the queue and reports nothing; only the
        // old contents give it away.
        if (lost) return;
        unsigned char* out = reinterpret_cast<unsigned char*>(destination);
        for (std::size_t i = 0; i < word_count; ++i) std::memcpy(out + i * 4, &value, 4);
        wrote(destination, std::uint64_t(word_count) * 4);
    }, host, ecc);
    return success;
}

// Unused in a build that leaves the export out, hence the attribute.
[[maybe_unused]] CUresult memcpy_dtod(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes)
{
    if (CUresult forced = enter("cuMemcpyDtoD")) return forced;
    if (CUresult state = device_state(false)) return state;
    if (bytes == 0) return success;
    // Both ranges are checked before queuing, so a bad address fails at once and leaves the
    // context usable.
    if (driver.find(destination, bytes) == nullptr || driver.find(source, bytes) == nullptr) return invalid_value;
    const int ecc = ecc_hit(source, bytes, false) || ecc_hit(destination, bytes, true) ? static_cast<int>(ecc_uncorrectable) : 0;
    // Host-backed bytes on either side cross the link, so a copy between two such ranges is
    // charged for both.
    const double host = static_cast<double>(driver.host_backed(destination, bytes) + driver.host_backed(source, bytes));
    // Counts each byte twice, as it is read once and written once: a copy of 1 MiB moves 2 MiB of
    // device memory.
    driver.model.queue(driver.current, "cuMemcpyDtoD", 2.0 * static_cast<double>(bytes), [=] {
        // memmove keeps the result right when the two ranges overlap.
        std::memmove(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), bytes);
        wrote(destination, bytes);
    }, host, ecc);
    return success;
}

// Checks a read back to the host; `copy` then does it (fake_async.h).
CUresult prepare_read(void* host_destination, CUdeviceptr source, std::size_t bytes, std::function<void()>& copy)
{
    // `copy` stays empty, here and after an ECC error, so callers must test it before calling or
    // queuing it.
    if (bytes == 0) return success;
    const auto* allocation = driver.find(source, bytes);
    if (allocation == nullptr || host_destination == nullptr) return invalid_value;
    const std::uint64_t offset = source - allocation->first;
    if (driver.model.ecc_touched(offset, bytes, allocation->second.bytes, false)) {
        // Nothing arrives; the error shows at once or at the stream's wait.
        driver.model.break_context(driver.current, ecc_uncorrectable);
        return success;
    }
    // From here on the copy works with values of its own: it may run on a stream's thread, where
    // looking into driver.allocations would need the driver lock.
    std::shared_ptr<fake::ReadCounts> reads = allocation->second.reads;
    const std::uint64_t number = allocation->second.number;
    const CUdevice device = allocation->second.device;
    // The link is booked at the time of the call and not when the copy runs; the closure then
    // lasts until the booked end.
    const auto end = driver.model.book_transfer(bytes, current_device());
    copy = [=] {
        std::memcpy(host_destination, reinterpret_cast<const void*>(source), bytes);
        unsigned char* out = static_cast<unsigned char*>(host_destination);
        // Damage goes onto the host's copy after the plain bytes have arrived, so the stored data
        // stays intact and a repeated read meets the same stuck bits.
        apply_faults(offset, reads->allocation_bytes(), number, device, out, bytes);
        driver.model.corrupt_read(offset, *reads, out, bytes);
        // Counted after corrupt_read, which therefore judges this read by the ones before it.
        reads->read(offset, bytes);
        fake::DeviceModel::wait_until(end);
    };
    return success;
}

CUresult memcpy_dtoh(void* host_destination, CUdeviceptr source, std::size_t bytes)
{
    if (CUresult forced = enter("cuMemcpyDtoH")) return forced;
    // The read has to see every fill and copy queued before it, so the queue is drained first; an
    // error found there is returned and nothing is copied.
    if (CUresult state = device_state(true)) return state;
    std::function<void()> copy;
    if (CUresult checked = prepare_read(host_destination, source, bytes, copy)) return checked;
    // prepare_read answers success when it meets an ECC error and leaves the error on the context.
    // This second look is what returns it to the caller.
    if (CUresult state = device_state(false)) return state;
    // Runs on the calling thread, so the function returns only when the bytes have arrived and the
    // link time has passed.
    if (copy) copy();
    return success;
}

CUresult memcpy_htod(CUdeviceptr destination, const void* host_source, std::size_t bytes)
{
    if (CUresult forced = enter("cuMemcpyHtoD")) return forced;
    // Without the wait, a fill queued earlier could run later and overwrite the new data.
    if (CUresult state = device_state(true)) return state;
    if (bytes == 0) return success;
    if (driver.find(destination, bytes) == nullptr || host_source == nullptr) return invalid_value;
    // This copy is done within the call, so the error is returned directly as well as left on the
    // context; nothing is written.
    if (ecc_hit(destination, bytes, true)) {
        driver.model.break_context(driver.current, ecc_uncorrectable);
        return ecc_uncorrectable;
    }
    const auto end = driver.model.book_transfer(bytes, current_device());
    std::memcpy(reinterpret_cast<void*>(destination), host_source, bytes);
    wrote(destination, bytes);
    fake::DeviceModel::wait_until(end);
    return success;
}

CUresult event_create(CUevent* event, unsigned int flags)
{
    if (CUresult forced = enter("cuEventCreate")) return forced;
    // Accepts the values that fit in the low four bits, and none of them changes how the event
    // behaves here.
    if (event == nullptr || flags > 0xF) return invalid_value;
    if (!driver.context_is_live(driver.current)) return invalid_context;
    *event = new CUevent_st{driver.current, false, {}};
    // The list owns the event until event_destroy; what is left in it at unload is reported as
    // live and then deleted.
    driver.events.push_back(*event);
    return success;
}

// Searches by address without reading the event, so a destroyed handle is refused and not
// followed.
bool known_event(CUevent event)
{
    for (CUevent made : driver.events) {
        if (made == event) return true;
    }
    return false;
}

CUresult event_record(CUevent event, void* stream)
{
    if (CUresult forced = enter("cuEventRecord")) return forced;
    // Only the default stream is modelled for events, so any other handle is refused.
    if (!known_event(event) || stream != nullptr) return invalid_handle;
    if (CUresult state = device_state(false)) return state;
    event->recorded = true;
    // Stores the end of the work queued so far, which may lie in the future. Recording again
    // replaces the time, and work queued afterwards does not move it.
    event->at = driver.model.work_end(driver.current);
    return success;
}

CUresult event_synchronize(CUevent event)
{
    if (CUresult forced = enter("cuEventSynchronize")) return forced;
    if (!known_event(event)) return invalid_handle;
    // An event that was not recorded has nothing to wait for and returns at once.
    if (event->recorded) fake::DeviceModel::wait_until(event->at);
    // By now the work before the event has ended, so this look retires it and brings out its
    // error.
    return device_state(false);
}

CUresult event_elapsed_time(float* milliseconds, CUevent start, CUevent end)
{
    if (CUresult forced = enter("cuEventElapsedTime")) return forced;
    if (milliseconds == nullptr) return invalid_value;
    // Both events need a recorded time, otherwise the difference would have no meaning.
    if (!known_event(start) || !known_event(end) || !start->recorded || !end->recorded) return invalid_handle;
    const auto now = fake::DeviceModel::Clock::now();
    // A time still ahead means that the work before that event is running. This call does not
    // wait; the caller synchronises first or asks again.
    if (start->at > now || end->at > now) return not_ready;
    *milliseconds = std::chrono::duration<float, std::milli>(end->at - start->at).count();
    return success;
}

CUresult event_destroy(CUevent event)
{
    // Needs no current context, so events can be cleaned up after their context has gone.
    if (CUresult forced = enter("cuEventDestroy")) return forced;
    for (auto it = driver.events.begin(); it != driver.events.end(); ++it) {
        if (*it == event) {
            driver.events.erase(it);
            delete event;
            return success;
        }
    }
    return invalid_handle;
}

// One row of the table behind cuGetErrorName and cuGetErrorString; both strings are literals, so
// callers may keep the pointers while the library is loaded.
struct ErrorText {
    CUresult code;
    const char* name;
    const char* text;
};

// Searched from the top by code, so the order does not matter. It includes codes that this file
// does not return itself but settings and kernels can bring in.
const ErrorText error_texts[] = {
    {0, "CUDA_SUCCESS", "no error"},
    {1, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {3, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {46, "CUDA_ERROR_DEVICE_UNAVAILABLE", "CUDA-capable device(s) is/are busy or unavailable"},
    {218, "CUDA_ERROR_INVALID_PTX", "a PTX JIT compilation failed"},
    {400, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {500, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {600, "CUDA_ERROR_NOT_READY", "device not ready"},
    {100, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {101, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {201, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {214, "CUDA_ERROR_ECC_UNCORRECTABLE", "uncorrectable ECC error encountered"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT", "the launch timed out and was terminated"},
    {715, "CUDA_ERROR_ILLEGAL_INSTRUCTION", "an illegal instruction was encountered"},
    {719, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
    {801, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {999, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

// Does not pass through enter(): looking up a text is not counted, needs no cuInit and still works
// after the card is lost. An unknown code sets the text to null and returns an error.
[[maybe_unused]] CUresult lookup_error(CUresult error, const char** text, bool want_name)
{
    if (text == nullptr) return invalid_value;
    for (const ErrorText& entry : error_texts) {
        if (entry.code == error) {
            *text = want_name ? entry.name : entry.text;
            return success;
        }
    }
    *text = nullptr;
    return invalid_value;
}

// The old 32-bit forms: a loader that picks them over the _v2 exports
// fails loudly here.
[[maybe_unused]] CUresult legacy()
{
    // The count reaches the report as legacy_calls, which shows a wrong choice of export even when
    // the caller ignores the result.
    ++driver.legacy_calls;
    return not_supported;
}

}  // namespace

// Lent to the module and kernel support in fake_cuda_modules.cpp.
unsigned int fake_cuda::enter_call(const char* call) { return enter(call); }
// Also false for a context that another thread has destroyed or released, not just for a thread
// without one.
bool fake_cuda::context_current() { return driver.context_is_live(driver.current); }
bool fake_cuda::in_allocation(std::uint64_t address, std::uint64_t bytes) { return driver.find(address, bytes) != nullptr; }
// Reads the result of find() without a test, so callers must have made sure that the address lies
// in an allocation, for instance through in_allocation.
std::uint64_t fake_cuda::allocation_offset(std::uint64_t address) { return address - driver.find(address, 0)->first; }
// The leading :: picks the function above and not this one. It does not wait for work still
// running.
unsigned int fake_cuda::device_state() { return ::device_state(false); }
void fake_cuda::queue_work(const char* call, double bytes_moved, std::function<void()> work, unsigned int result)
{
    // The 0 stands for host-backed bytes: work queued this way is charged to device memory alone.
    driver.model.queue(driver.current, call, bytes_moved, std::move(work), 0, static_cast<int>(result));
}
bool fake_cuda::ecc_touched(std::uint64_t address, std::uint64_t bytes, bool writes)
{
    return ecc_hit(address, bytes, writes);
}
// Differs from queue_work in that the work itself returns an outcome, so a kernel can fail while
// it runs and not only by the result given here.
void fake_cuda::queue_kernel(const char* call, double bytes_moved, std::function<fake::KernelOutcome()> work,
                             unsigned int result)
{
    driver.model.queue_kernel(driver.current, call, bytes_moved, std::move(work), static_cast<int>(result));
}
bool fake_cuda::allocation_at(std::uint64_t address, std::uint64_t& start, std::uint64_t& bytes)
{
    // Asked for 0 bytes, so the address just past the end also counts as inside, unless another
    // allocation starts there. The outputs are set only on success.
    const auto* allocation = driver.find(address, 0);
    if (allocation == nullptr) return false;
    start = allocation->first;
    bytes = allocation->second.bytes;
    return true;
}
const fake::DeviceModel& fake_cuda::model() { return driver.model; }
// What a kernel sees when it loads words: the stored bytes, then stuck bits, then the model's
// damage, as for a read by the host, and last the single misread that only kernels meet. The range
// must lie in one allocation. Unlike a read by the host, this one is not added to the read counts.
void fake_cuda::device_read(std::uint64_t address, void* out, std::uint64_t bytes)
{
    const auto* allocation = driver.find(address, bytes);
    std::memcpy(out, reinterpret_cast<const void*>(address), bytes);
    unsigned char* words = static_cast<unsigned char*>(out);
    apply_faults(address - allocation->first, allocation->second.bytes, allocation->second.number,
                 allocation->second.device, words, bytes);
    driver.model.corrupt_read(address - allocation->first, *allocation->second.reads, words, bytes);
    // Last, so the inverted bit shows even where a stuck bit has just been forced.
    misread_in_kernel(address - allocation->first, words, bytes);
}
void fake_cuda::device_written(std::uint64_t address, std::uint64_t bytes) { wrote(address, bytes); }

// Gives the asynchronous copies the same wait as the synchronous ones, so a copy is not queued on
// a stream before earlier fills have ended.
unsigned int fake::cuda_wait_for_device()
{
    return device_state(true);
}

// Both kinds of copy share one check and one closure, so faults and link time are the same whether
// it runs on the caller's thread or on a stream's.
unsigned int fake::cuda_prepare_read(void* host, unsigned long long source, std::size_t bytes,
                                     std::function<void()>& copy)
{
    return prepare_read(host, source, bytes, copy);
}

extern "C" {

// Each export takes the driver lock for its whole length and then calls the implementation, so the
// code above can use `driver` without locking. Calls from several threads run one after another,
// except where a DriverLockReleased gives the lock up.
FAKE_EXPORT CUresult cuInit(unsigned int flags) { const fake::DriverLock lock; return init(flags); }
FAKE_EXPORT CUresult cuDriverGetVersion(int* version) { const fake::DriverLock lock; return driver_get_version(version); }
FAKE_EXPORT CUresult cuDeviceGetCount(int* count) { const fake::DriverLock lock; return device_get_count(count); }
FAKE_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) { const fake::DriverLock lock; return device_get(device, ordinal); }
FAKE_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) { const fake::DriverLock lock; return device_get_name(name, length, device); }
FAKE_EXPORT CUresult cuDeviceGetPCIBusId(char* bus_id, int length, CUdevice device)
{
    const fake::DriverLock lock;
    return device_get_pci_bus_id(bus_id, length, device);
}
FAKE_EXPORT CUresult cuDeviceGetLuid(char* luid, unsigned int* node_mask, CUdevice device)
{
    const fake::DriverLock lock;
    return device_get_luid(luid, node_mask, device);
}
FAKE_EXPORT CUresult cuDeviceGetAttribute(int* value, int attribute, CUdevice device)
{
    const fake::DriverLock lock;
    return device_get_attribute(value, attribute, device);
}
// This call has no _v2 form in either build, although the matching release has one.
FAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device)
{
    const fake::DriverLock lock;
    return primary_ctx_retain(context, device);
}
FAKE_EXPORT CUresult cuCtxSetCurrent(CUcontext context) { const fake::DriverLock lock; return ctx_set_current(context); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice device, unsigned int* flags, int* active)
{
    const fake::DriverLock lock;
    return primary_ctx_get_state(device, flags, active);
}
FAKE_EXPORT CUresult cuCtxSynchronize() { const fake::DriverLock lock; return ctx_synchronize(); }
FAKE_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int flags) { const fake::DriverLock lock; return event_create(event, flags); }
FAKE_EXPORT CUresult cuEventRecord(CUevent event, void* stream) { const fake::DriverLock lock; return event_record(event, stream); }
FAKE_EXPORT CUresult cuEventSynchronize(CUevent event) { const fake::DriverLock lock; return event_synchronize(event); }
FAKE_EXPORT CUresult cuEventElapsedTime(float* milliseconds, CUevent start, CUevent end)
{
    const fake::DriverLock lock;
    return event_elapsed_time(milliseconds, start, end);
}
// Works in both builds: where the _v2 names exist, cuEventDestroy_v2 leads to the same
// implementation and the plain name is not a legacy form.
FAKE_EXPORT CUresult cuEventDestroy(CUevent event) { const fake::DriverLock lock; return event_destroy(event); }

#if FAKE_CUDA_V2_NAMES
// From here to the #else, the _v2 names do the work. Their plain counterparts, other than those of
// the events, only count a legacy call and refuse.
FAKE_EXPORT CUresult cuDeviceTotalMem_v2(std::size_t* bytes, CUdevice device) { const fake::DriverLock lock; return device_total_mem(bytes, device); }
// The plain forms have the same signatures; the _v2 ones are what the
// program must take (a MIG instance's own UUID, a reset of the current API).
FAKE_EXPORT CUresult cuDeviceGetUuid_v2(unsigned char* uuid, CUdevice device) { const fake::DriverLock lock; return device_get_uuid(uuid, device); }
// With the same signature as the _v2 form, a wrong choice would go unnoticed by the types; the
// refusal makes it visible.
FAKE_EXPORT CUresult cuDeviceGetUuid(unsigned char*, CUdevice) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxReset_v2(CUdevice device) { const fake::DriverLock lock; return primary_ctx_reset(device); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxReset(CUdevice) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice device) { const fake::DriverLock lock; return primary_ctx_release(device); }
FAKE_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device)
{
    const fake::DriverLock lock;
    return ctx_create(context, flags, device);
}
FAKE_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) { const fake::DriverLock lock; return ctx_destroy(context); }
FAKE_EXPORT CUresult cuEventDestroy_v2(CUevent event) { const fake::DriverLock lock; return event_destroy(event); }
// Forwards to the same code as the plain name, so a loader may take either.
FAKE_EXPORT CUresult cuEventElapsedTime_v2(float* milliseconds, CUevent start, CUevent end)
{
    const fake::DriverLock lock;
    return event_elapsed_time(milliseconds, start, end);
}
// Exported by current drivers with a different signature; never to be called.
FAKE_EXPORT CUresult cuCtxSynchronize_v2(CUcontext) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemGetInfo_v2(std::size_t* free_bytes, std::size_t* total_bytes)
{
    const fake::DriverLock lock;
    return mem_get_info(free_bytes, total_bytes);
}
FAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, std::size_t bytes) { const fake::DriverLock lock; return mem_alloc(pointer, bytes); }
FAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) { const fake::DriverLock lock; return mem_free(pointer); }
FAKE_EXPORT CUresult cuMemsetD32_v2(CUdeviceptr destination, unsigned int value, std::size_t word_count)
{
    const fake::DriverLock lock;
    return memset_d32(destination, value, word_count);
}
#if !FAKE_CUDA_OMIT_DTOD
FAKE_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_dtod(destination, source, bytes);
}
// Declared with 32-bit addresses and sizes, as the old interface had them. The arguments are
// ignored, so a call with 64-bit values does no harm before it is refused.
FAKE_EXPORT CUresult cuMemcpyDtoD(unsigned int, unsigned int, unsigned int) { const fake::DriverLock lock; return legacy(); }
#endif
FAKE_EXPORT CUresult cuMemcpyDtoH_v2(void* host_destination, CUdeviceptr source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_dtoh(host_destination, source, bytes);
}
FAKE_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* host_source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_htod(destination, host_source, bytes);
}
// The remaining old forms. Each refuses before touching its arguments and leaves no trace in the
// per-call counts, only in legacy_calls.
FAKE_EXPORT CUresult cuDeviceTotalMem(unsigned int*, CUdevice) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease(CUdevice) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuCtxCreate(CUcontext*, unsigned int, CUdevice) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuCtxDestroy(CUcontext) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemGetInfo(unsigned int*, unsigned int*) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemAlloc(unsigned int*, unsigned int) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemFree(unsigned int) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemsetD32(unsigned int, unsigned int, unsigned int) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemcpyDtoH(void*, unsigned int, unsigned int) { const fake::DriverLock lock; return legacy(); }
FAKE_EXPORT CUresult cuMemcpyHtoD(unsigned int, const void*, unsigned int) { const fake::DriverLock lock; return legacy(); }
#else
// In this build the plain names carry the full 64-bit signatures and do the work. Looking up a _v2
// name of these calls finds nothing, so a loader has to fall back.
FAKE_EXPORT CUresult cuDeviceTotalMem(std::size_t* bytes, CUdevice device) { const fake::DriverLock lock; return device_total_mem(bytes, device); }
FAKE_EXPORT CUresult cuDeviceGetUuid(unsigned char* uuid, CUdevice device) { const fake::DriverLock lock; return device_get_uuid(uuid, device); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxReset(CUdevice device) { const fake::DriverLock lock; return primary_ctx_reset(device); }
FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease(CUdevice device) { const fake::DriverLock lock; return primary_ctx_release(device); }
FAKE_EXPORT CUresult cuCtxCreate(CUcontext* context, unsigned int flags, CUdevice device)
{
    const fake::DriverLock lock;
    return ctx_create(context, flags, device);
}
FAKE_EXPORT CUresult cuCtxDestroy(CUcontext context) { const fake::DriverLock lock; return ctx_destroy(context); }
FAKE_EXPORT CUresult cuMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes)
{
    const fake::DriverLock lock;
    return mem_get_info(free_bytes, total_bytes);
}
FAKE_EXPORT CUresult cuMemAlloc(CUdeviceptr* pointer, std::size_t bytes) { const fake::DriverLock lock; return mem_alloc(pointer, bytes); }
FAKE_EXPORT CUresult cuMemFree(CUdeviceptr pointer) { const fake::DriverLock lock; return mem_free(pointer); }
FAKE_EXPORT CUresult cuMemsetD32(CUdeviceptr destination, unsigned int value, std::size_t word_count)
{
    const fake::DriverLock lock;
    return memset_d32(destination, value, word_count);
}
#if !FAKE_CUDA_OMIT_DTOD
FAKE_EXPORT CUresult cuMemcpyDtoD(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_dtod(destination, source, bytes);
}
#endif
FAKE_EXPORT CUresult cuMemcpyDtoH(void* host_destination, CUdeviceptr source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_dtoh(host_destination, source, bytes);
}
FAKE_EXPORT CUresult cuMemcpyHtoD(CUdeviceptr destination, const void* host_source, std::size_t bytes)
{
    const fake::DriverLock lock;
    return memcpy_htod(destination, host_source, bytes);
}
#endif

#if FAKE_CUDA_ERROR_NAMES
// The two exports differ only in the last argument, which chooses the symbolic name or the
// description. Without the build switch neither exists, and a program has to print bare codes.
FAKE_EXPORT CUresult cuGetErrorName(CUresult error, const char** text) { const fake::DriverLock lock; return lookup_error(error, text, true); }
FAKE_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) { const fake::DriverLock lock; return lookup_error(error, text, false); }
#endif

}  // extern "C"
