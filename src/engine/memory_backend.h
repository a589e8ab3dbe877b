// One contiguous test allocation on some device, addressed by byte offsets.
// Every failing operation returns false and replaces `error` with one line.
#pragma once

#include <cstdint>
#include <string>

class DeviceScreen;

class MemoryBackend {
public:
    virtual ~MemoryBackend() = default;
    virtual std::string name() const = 0;
    virtual bool allocate(std::uint64_t bytes, std::string& error) = 0;
    virtual std::uint64_t size() const = 0;
    virtual void release() = 0;
    virtual bool fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error) = 0;
    virtual bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) = 0;
    virtual bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) = 0;
    // Device-side copy between the two halves of the allocation.
    virtual bool replicate(std::string& error) = 0;
    // Verification on the device, when this backend can run it; owned by the
    // backend and valid while it holds its allocation.
    virtual DeviceScreen* device_screen() { return nullptr; }
};
