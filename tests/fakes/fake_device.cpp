#include "fake_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace fake {
namespace {

DeviceModel::Clock::duration seconds_for(double bytes, double rate)
{
    // A rate of zero or less makes the transfer take no time, and keeps the division below from
    // yielding infinity, which no clock duration can hold.
    if (rate <= 0) return DeviceModel::Clock::duration::zero();
    return std::chrono::duration_cast<DeviceModel::Clock::duration>(std::chrono::duration<double>(bytes / rate));
}

// Recursive, so that a thread already holding the lock can take it again. The thread-local depth
// counts this thread's holds, which the mutex itself cannot report and a full release needs to
// know.
std::recursive_mutex driver_mutex;
thread_local int driver_lock_depth = 0;

void sleep_until(DeviceModel::Clock::time_point end)
{
    // Relocks when it leaves the scope, after the loop. Other threads may queue or retire work
    // meanwhile, so callers must not rely on what they read before the sleep.
    const DriverLockReleased released;
    // A sleep may end a little early on some systems; the modelled time may not.
    while (DeviceModel::Clock::now() < end) std::this_thread::sleep_until(end);
}

std::vector<std::string> words_of(const std::string& value)
{
    std::istringstream stream(value);
    std::vector<std::string> words;
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

// The words of a read that fall into a range of the allocation; the range's
// length 0 reaches the end of the allocation.
struct Overlap {
    std::uint64_t first = 0;  // word index within the read
    std::uint64_t end = 0;
};

// Both ends of the range widen to whole words, so a partly covered word counts. A read at 4 of 16
// bytes covers words 1 to 4; a range at 8 of length 8 covers words 2 and 3; the result is {1, 3},
// counted from the start of the read. An unaligned read, or a range starting past the allocation,
// gives an empty overlap.
Overlap overlap(std::uint64_t range_offset, std::uint64_t range_length, std::uint64_t allocation_bytes,
                std::uint64_t read_offset, std::uint64_t read_bytes)
{
    Overlap result;
    if (read_offset % 4 != 0) return result;
    std::uint64_t range_end = allocation_bytes;
    if (range_length != 0 && range_offset + range_length < allocation_bytes) range_end = range_offset + range_length;
    if (range_end <= range_offset) return result;
    const std::uint64_t r0 = read_offset / 4;
    const std::uint64_t r1 = r0 + read_bytes / 4;
    const std::uint64_t f0 = range_offset / 4;
    const std::uint64_t f1 = (range_end + 3) / 4;
    const std::uint64_t lo = r0 > f0 ? r0 : f0;
    const std::uint64_t hi = r1 < f1 ? r1 : f1;
    if (lo < hi) result = {lo - r0, hi - r0};
    return result;
}

// splitmix64's finaliser: each input bit changes about half the output bits.
std::uint64_t mixed(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Chained rather than summed, so that swapping a and b gives another value. The same three inputs
// give the same output, which makes corruption repeatable.
std::uint64_t hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t step = 0x9E3779B97F4A7C15ull;
    return mixed(mixed(mixed(seed + step) + a + step) + b + step);
}

// Clean words before the next flip, each word flipping with `probability`.
std::uint64_t draw_gap(Random& random, double probability)
{
    if (probability >= 1) return 0;
    // Inverts the geometric distribution, so one draw replaces a test per word. With probability
    // 0.5 and a unit() of 0.8, log(0.2) / log(0.5) is 2.32, hence two clean words before the flip.
    // unit() stays below 1, so the first logarithm is finite.
    const double gap = std::floor(std::log(1.0 - random.unit()) / std::log(1.0 - probability));
    // Half the integer range leaves room to add the gap to a word index without wrapping.
    const double most = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2);
    return gap < most ? static_cast<std::uint64_t>(gap) : static_cast<std::uint64_t>(most);
}

}  // namespace

std::uint64_t Random::next()
{
    return mixed(state_ += 0x9E3779B97F4A7C15ull);
}

double Random::unit()
{
    // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53; the largest
    // result is 1 - 2^-53, so 1 itself is not reached.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

bool DeviceModel::accept(const std::string& key, const std::string& value)
{
    std::vector<std::string> words = words_of(value);
    if (key == "device_bandwidth") {
        device_bandwidth_ = static_cast<double>(to_number(value));
    } else if (key == "device_bandwidth_fall") {
        bandwidth_fall_ = parse_linear_fall(value);
    } else if (key == "link_rate") {
        link_rate_ = static_cast<double>(to_number(value));
    } else if (key == "sm_count") {
        sm_count_ = static_cast<unsigned>(std::max<std::uint64_t>(1, to_number(value)));
    } else if (key == "integrated") {
        integrated_ = to_number(value) != 0;
    } else if (key == "kernel_exec_timeout") {
        kernel_exec_timeout_ = to_number(value) != 0;
    } else if (key == "watchdog_seconds") {
        watchdog_seconds_ = std::strtod(value.c_str(), nullptr);
    } else if (key == "fail_work") {
        work_calls_.add_rule(parse_fail_rule(value));
    } else if (key == "dead_region") {
        words.resize(3);
        dead_regions_.push_back({to_number(words[0]), to_number(words[1]), words[2].empty() ? 1 : to_number(words[2])});
    } else if (key == "flaky_bit") {
        words.resize(5);
        flaky_bits_.push_back({static_cast<std::uint32_t>(to_number(words[0])), std::strtod(words[1].c_str(), nullptr),
                               to_number(words[2]), to_number(words[3]),
                               words[4].empty() ? 1 : to_number(words[4])});
    } else if (key == "temperature_ramp") {
        ramp_ = parse_temperature_ramp(value);
    } else if (key == "flaky_from") {
        flaky_from_ = std::strtod(value.c_str(), nullptr);
    } else if (key == "ecc_uncorrectable") {
        words.resize(3);
        ecc_regions_.push_back({to_number(words[0]), to_number(words[1]), words[2] == "all"});
    } else {
        return false;
    }
    return true;
}

void DeviceModel::break_context(const void* context, int code)
{
    errors_.emplace(context, code);
}

bool DeviceModel::ecc_touched(std::uint64_t offset, std::uint64_t bytes, std::uint64_t allocation_bytes,
                              bool writes) const
{
    for (const EccRegion& region : ecc_regions_) {
        if (writes && !region.on_writes) continue;
        const std::uint64_t end = region.length == 0 ? allocation_bytes : region.offset + region.length;
        // Both ranges are half-open, so touching ends do not count: a region at 4096 is missed by
        // 4 bytes from 4092 and hit by 8.
        if (bytes != 0 && offset < end && region.offset < offset + bytes) return true;
    }
    return false;
}

void DeviceModel::queue(const void* context, const std::string& call, double bytes_moved, std::function<void()> work,
                        double host_bytes, int result)
{
    const int forced = work_calls_.enter(call);
    if (forced != 0) result = forced;
    const Clock::time_point start = work_end(context);
    const double host = std::min(host_bytes, bytes_moved);
    queued_[card_of(context)].push_back({context, start,
                       start + seconds_for(bytes_moved - host, device_bandwidth()) + seconds_for(host, link_rate_),
                       result, std::move(work), {}});
}

DeviceModel::Clock::time_point DeviceModel::work_end(const void* context) const
{
    const Clock::time_point now = Clock::now();
    const auto lane = queued_.find(card_of(context));
    if (lane == queued_.end()) return now;
    // The last entry ends latest, since each starts no earlier than the end of the one before. An
    // entry that has ended but is not yet retired does not hold new work back.
    return !lane->second.empty() && lane->second.back().end > now ? lane->second.back().end : now;
}

void DeviceModel::queue_kernel(const void* context, const std::string& call, double bytes_moved,
                               std::function<KernelOutcome()> work, int result)
{
    queue(context, call, bytes_moved, {}, 0, result);
    // The entry just pushed is still the last, as the driver lock is not given up in between. A
    // set kernel is what tells retire() to ignore the empty change.
    queued_[card_of(context)].back().kernel = std::move(work);
}

DeviceModel::Clock::duration DeviceModel::retire(Work& work)
{
    if (errors_.count(work.context) != 0) return {};  // a broken context does no more work
    // Work that fails this way leaves memory untouched and adds no overrun.
    if (work.result != 0) {
        errors_[work.context] = work.result;
        return {};
    }
    if (!work.kernel) {
        work.change();
        return {};
    }
    const KernelOutcome outcome = work.kernel();
    if (outcome.result != 0) errors_[work.context] = outcome.result;
    const auto ran = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(outcome.seconds));
    // The booked time is a minimum: a kernel booked for 1 s that ran 3 s overruns by 2 s, while
    // one that ran 0.5 s overruns by nothing. A kernel that fails still takes up the time it ran.
    const Clock::time_point end = work.start + ran;
    return end > work.end ? end - work.end : Clock::duration{};
}

DeviceModel::Clock::time_point DeviceModel::retire_first(std::deque<Work>& lane)
{
    // Taken off the lane before it runs, so the loop below shifts only the work behind it.
    Work work = std::move(lane.front());
    lane.pop_front();
    const Clock::duration overrun = retire(work);
    for (Work& later : lane) {
        later.start += overrun;
        later.end += overrun;
    }
    return work.end + overrun;
}

void DeviceModel::retire_ended()
{
    // The front entry and the clock are looked at afresh after each retirement, because an overrun
    // can move the next entry's end past now.
    for (auto& lane : queued_) {
        while (!lane.second.empty() && lane.second.front().end <= Clock::now()) retire_first(lane.second);
    }
}

void DeviceModel::finish_all(const void* context)
{
    // The memory changes at once; the caller still waits out the modelled time.
    Clock::time_point end = Clock::now();
    std::deque<Work>& lane = queued_[card_of(context)];
    while (!lane.empty()) end = retire_first(lane);
    // Comes last because it gives up the lock: by then the lane is drained, and anything other
    // threads queue during the sleep is not waited for.
    sleep_until(end);
}

int DeviceModel::context_error(const void* context) const
{
    auto it = errors_.find(context);
    return it == errors_.end() ? 0 : it->second;
}

bool DeviceModel::end_context(const void* context)
{
    // Must precede the erase, since retiring the remaining work can still record an error. Erasing
    // also lets a later context at the same address start without one.
    finish_all(context);
    return errors_.erase(context) != 0;
}

DeviceModel::Clock::time_point DeviceModel::book_transfer(std::uint64_t bytes, int device)
{
    Clock::time_point& link_free = link_free_[device];
    // A card's first transfer finds a default time point, the clock's epoch, so it starts now. Two
    // 8 GiB transfers booked together at the default rate end after 1 s and 2 s. Nothing sleeps
    // here; the caller waits for the returned time.
    const Clock::time_point start = std::max(Clock::now(), link_free);
    link_free = start + seconds_for(static_cast<double>(bytes), link_rate_);
    return link_free;
}

DriverLock::DriverLock()
{
    driver_mutex.lock();
    ++driver_lock_depth;
}

DriverLock::~DriverLock()
{
    --driver_lock_depth;
    driver_mutex.unlock();
}

DriverLockReleased::DriverLockReleased() : depth_(driver_lock_depth)
{
    // Unlocks once per nested hold, as a recursive mutex stays owned until the last one. A thread
    // that holds nothing has depth 0 and passes straight through.
    for (int i = 0; i < depth_; ++i) driver_mutex.unlock();
    driver_lock_depth = 0;
}

DriverLockReleased::~DriverLockReleased()
{
    // Takes back exactly as many holds as were given up, so the enclosing DriverLock destructors
    // stay balanced. The first of these may block while another thread is inside the driver.
    for (int i = 0; i < depth_; ++i) driver_mutex.lock();
    driver_lock_depth = depth_;
}

void DeviceModel::wait_until(Clock::time_point end)
{
    sleep_until(end);
}

ReadCounts::ReadCounts(std::uint64_t allocation_bytes)
    : bytes_(allocation_bytes),
      counts_(new std::atomic<std::uint32_t>[(allocation_bytes + block_bytes - 1) / block_bytes]())
{
}

void ReadCounts::read(std::uint64_t offset, std::uint64_t bytes)
{
    if (bytes == 0) return;
    // The last block is found from the last byte touched: 200 bytes from 4000 end at 4199 and
    // count for blocks 0 and 1. With no bytes that subtraction could wrap, hence the early return.
    for (std::uint64_t b = offset / block_bytes; b <= (offset + bytes - 1) / block_bytes; ++b) ++counts_[b];
}

void ReadCounts::written(std::uint64_t offset, std::uint64_t bytes)
{
    if (bytes == 0) return;
    for (std::uint64_t b = offset / block_bytes; b <= (offset + bytes - 1) / block_bytes; ++b) counts_[b] = 0;
}

// Alters only the copy in `out` and leaves the counts alone, so the same counts give the same
// corruption again. Dead regions come first, so a flaky bit overlapping one inverts the already
// scrambled word.
void DeviceModel::corrupt_read(std::uint64_t offset, const ReadCounts& counts, unsigned char* out,
                               std::uint64_t bytes) const
{
    const std::uint64_t allocation_bytes = counts.allocation_bytes();
    const std::uint64_t first_word = offset / 4;
    const std::uint64_t block_words = ReadCounts::block_bytes / 4;
    for (const DeadRegion& dead : dead_regions_) {
        const Overlap words = overlap(dead.offset, dead.length, allocation_bytes, offset, bytes);
        // A key per block and read, mixed with each word in 32-bit lanes
        // without a multiplication in the loop, which the compiler vectorises:
        // a dead chip costs the read back little more than a clean one, as
        // it costs a card's copy engine nothing.
        for (std::uint64_t w = words.first; w < words.end;) {
            const std::uint64_t block = (first_word + w) / block_words;
            const std::uint64_t key = hash(dead.seed, block, counts.of_block(block));
            const std::uint32_t key_low = static_cast<std::uint32_t>(key);
            const std::uint32_t key_high = static_cast<std::uint32_t>(key >> 32);
            // Stops where the key changes, in words relative to the read: one starting at word
            // 1000 uses block 0's key for its first 24 words, then block 1's.
            const std::uint64_t block_end = std::min(words.end, (block + 1) * block_words - first_word);
            for (; w < block_end; ++w) {
                std::uint32_t word;
                std::memcpy(&word, out + w * 4, 4);
                // xorshift32 on the word, its place and the key: unrelated to
                // the stored word, and new with every read's key.
                const std::uint32_t place = static_cast<std::uint32_t>(first_word + w);
                std::uint32_t z = word ^ key_low ^ (place << 16 | place >> 16);
                z ^= z << 13;
                z ^= z >> 17;
                z ^= z << 5;
                word = z ^ key_high;
                std::memcpy(out + w * 4, &word, 4);
            }
        }
    }
    // Sampled once, so all the flaky bits in one read share the same decision.
    const bool warm_enough = !ramp_.given || ramp_temperature(ramp_) >= flaky_from_;
    for (const FlakyBit& flaky : flaky_bits_) {
        if (!warm_enough) break;
        // A shift by more than 31 is undefined for a 32-bit word. The negated comparison also
        // turns away a NaN probability.
        if (flaky.bit > 31 || !(flaky.probability > 0)) continue;
        const Overlap words = overlap(flaky.offset, flaky.length, allocation_bytes, offset, bytes);
        if (words.first >= words.end) continue;
        // The range's part of each block draws its flips afresh for each read
        // of the block, from where the range enters the block, so that a read
        // of part of the block sees the flips a read of all of it would. The
        // gaps between flips are drawn: a clean stretch costs no work per word.
        const Overlap range = overlap(flaky.offset, flaky.length, allocation_bytes, 0, allocation_bytes / 4 * 4);
        const std::uint64_t read_end = first_word + words.end;
        for (std::uint64_t block = (first_word + words.first) / block_words; block * block_words < read_end; ++block) {
            Random random(hash(flaky.seed, block, counts.of_block(block)));
            const std::uint64_t block_end = std::min(read_end, (block + 1) * block_words);
            for (std::uint64_t w = std::max(block * block_words, range.first);; ++w) {
                w += draw_gap(random, flaky.probability);
                if (w >= block_end) break;
                // Earlier flips are drawn and dropped to keep the generator in step. Gaps of 5 and
                // 3 from word 0 put flips at words 5 and 9; a read starting at word 8 skips the
                // first and still gets the second.
                if (w < first_word + words.first) continue;
                std::uint32_t word;
                std::memcpy(&word, out + (w - first_word) * 4, 4);
                word ^= 1u << flaky.bit;
                std::memcpy(out + (w - first_word) * 4, &word, 4);
            }
        }
    }
}

}  // namespace fake
