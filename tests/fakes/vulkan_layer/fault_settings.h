// What the test layer is to break, from ORVALEN_VULKAN_FAULTS, a list of
// words such as "stuck=13:1:0x123450 ceiling=1048576 lose_after=5":
//   stuck=BIT:LEVEL:OFFSET  data bit BIT of the word at byte OFFSET reads LEVEL
//                           (offsets count through the device's live memory
//                           in the order it was allocated: the backend's
//                           pieces come first, so it is the buffer's offset)
//   ceiling=BYTES           vkAllocateMemory refuses to go past BYTES live
//   lose_after=N            submissions after the N-th lose the device
//   time_out=N              the N-th fence wait returns VK_TIMEOUT at once,
//                           its work still running
//   dead=OFFSET:LENGTH      the words of [OFFSET, OFFSET + LENGTH) read as
//                           unrelated values, different at every read
//   flaky=BIT:PERCENT:OFFSET:LENGTH   in that range, each word reads with
//                           BIT inverted PERCENT times in a hundred; the
//                           stored word stays right
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StuckBit {
    std::uint32_t bit = 0;
    bool level = false;
    std::uint64_t offset = 0;
};

struct ByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct FlakyBit {
    std::uint32_t bit = 0;
    std::uint32_t percent = 0;
    ByteSpan span;
};

struct FaultSettings {
    std::vector<StuckBit> stuck;
    std::vector<ByteSpan> dead;
    std::vector<FlakyBit> flaky;
    std::uint64_t ceiling = 0;     // 0: none
    std::uint64_t lose_after = 0;  // 0: never
    std::uint64_t time_out = 0;    // 0: never
};

FaultSettings parse_fault_settings(const std::string& text);
FaultSettings fault_settings_from_environment();
