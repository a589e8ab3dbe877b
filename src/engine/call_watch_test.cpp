#include "engine/call_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/test_support/simulated_backend.h"
#include "engine/watched_memory.h"

namespace {

constexpr std::uint64_t mib = 1u << 20;
constexpr std::uint64_t gib = 1u << 30;

TEST(CallWatch, ABoundIsTheCallsWorkAtTheSlowestRateShownManyTimesOverAndNeverUnderTheFloor)
{
    const double floor = call_bound_floor_seconds;
    const double first_floor = call_first_bound_floor_seconds;
    const struct {
        const char* name;
        std::uint64_t taught_bytes;  // a call of this size taught the rate; 0: none
        double taught_seconds;
        std::uint64_t bytes;         // the call watched
        double bound;
    } cases[] = {
        {"a call with no size, none shown", 0, 0, 0, first_floor},
        {"a call before any rate is shown", 0, 0, 64 * mib, first_floor},
        {"a large call at the assumed rate", 0, 0, 100 * gib,
         call_bound_factor * 100 * gib / call_assumed_bytes_per_second},
        {"a small call once the rate is shown", 64 * mib, 0.01, 4096, floor},
        {"a fast card's large call", 64 * mib, 0.01, 24 * gib, call_bound_factor * 24 * gib / (64.0 * mib / 0.01)},
        {"a slow card: the bound grows with what it showed", 64 * mib, 1.0, 64 * mib, call_bound_factor * 1.0},
        {"a small call teaches nothing", 4096, 1.0, 64 * mib, first_floor},
    };
    for (const auto& c : cases) {
        CallWatch watch;
        if (c.taught_bytes > 0) {
            watch.begin("reading back", c.taught_bytes, 100.0);
            watch.end(100.0 + c.taught_seconds);
        }
        watch.begin("reading back", c.bytes, 200.0);
        std::string call, what;
        EXPECT_FALSE(watch.overdue(200.0 + c.bound - 0.01, call, what)) << c.name;
        EXPECT_TRUE(watch.overdue(200.0 + c.bound + 0.01, call, what)) << c.name;
        EXPECT_EQ(what, "reading back") << c.name;
        EXPECT_NE(call.find("did not return within"), std::string::npos) << call;
    }
}

TEST(CallWatch, OnlyACallInWorkCanBeOverdueAndEachKindOfCallHasItsOwnRate)
{
    CallWatch watch;
    std::string call, what;
    EXPECT_FALSE(watch.overdue(1e9, call, what));
    EXPECT_EQ(watch.in_work(), "");
    watch.begin("reading back", 64 * mib, 0.0);
    watch.end(64.0);  // a very slow read-back ...
    EXPECT_FALSE(watch.overdue(1e9, call, what));
    watch.begin("filling", 64 * mib, 100.0);  // ... says nothing of fills
    EXPECT_EQ(watch.in_work(), "filling");
    EXPECT_TRUE(watch.overdue(100.0 + call_first_bound_floor_seconds + 0.01, call, what));
    EXPECT_EQ(call, "its driver call (64.00 MiB of work) did not return within 60 s");
}

TEST(WatchedMemory, AGivenUpCardIsAskedNothingMore)
{
    CallWatch watch;
    WatchedMemory memory(std::make_unique<SimulatedMemoryBackend>(std::vector<Fault>{}), watch);
    std::string error;
    ASSERT_TRUE(memory.allocate(mib, error)) << error;
    std::uint32_t word = 0;
    ASSERT_TRUE(memory.fill(0, 256, 0x12345678u, error)) << error;
    ASSERT_TRUE(memory.read(0, &word, 4, error)) << error;
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(watch.in_work(), "");  // every call was reported ended

    watch.give_up();
    EXPECT_FALSE(memory.fill(0, 256, 0, error));
    EXPECT_EQ(error, "the GPU stopped responding");
    EXPECT_FALSE(memory.read(0, &word, 4, error));
    memory.release();  // nothing asked of the card
}

}  // namespace
