#include "fake_device.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

namespace fake {
namespace {

DeviceModel::Clock::duration seconds_for(double bytes, double rate)
{
    if (rate <= 0) return DeviceModel::Clock::duration::zero();
    return std::chrono::duration_cast<DeviceModel::Clock::duration>(std::chrono::duration<double>(bytes / rate));
}

void sleep_until(DeviceModel::Clock::time_point end)
{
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

}  // namespace

std::uint64_t Random::next()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::unit()
{
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

bool DeviceModel::accept(const std::string& key, const std::string& value)
{
    std::vector<std::string> words = words_of(value);
    if (key == "device_bandwidth") {
        device_bandwidth_ = static_cast<double>(to_number(value));
    } else if (key == "link_rate") {
        link_rate_ = static_cast<double>(to_number(value));
    } else if (key == "fail_work") {
        work_calls_.add_rule(parse_fail_rule(value));
    } else if (key == "dead_region") {
        words.resize(3);
        dead_regions_.push_back(
            {to_number(words[0]), to_number(words[1]), Random(words[2].empty() ? 1 : to_number(words[2]))});
    } else if (key == "flaky_bit") {
        words.resize(5);
        flaky_bits_.push_back({static_cast<std::uint32_t>(to_number(words[0])), std::strtod(words[1].c_str(), nullptr),
                               to_number(words[2]), to_number(words[3]),
                               Random(words[4].empty() ? 1 : to_number(words[4]))});
    } else {
        return false;
    }
    return true;
}

void DeviceModel::queue(const void* context, const std::string& call, double bytes_moved, std::function<void()> work)
{
    const int result = work_calls_.enter(call);
    const Clock::time_point now = Clock::now();
    Clock::time_point start = now;
    if (!queued_.empty() && queued_.back().end > now) start = queued_.back().end;
    queued_.push_back({context, start + seconds_for(bytes_moved, device_bandwidth_), result, std::move(work)});
}

void DeviceModel::retire(Work& work)
{
    if (errors_.count(work.context) != 0) return;  // a broken context does no more work
    if (work.result != 0) {
        errors_[work.context] = work.result;
        return;
    }
    work.change();
}

void DeviceModel::retire_ended()
{
    const Clock::time_point now = Clock::now();
    while (!queued_.empty() && queued_.front().end <= now) {
        retire(queued_.front());
        queued_.pop_front();
    }
}

void DeviceModel::finish_all()
{
    if (queued_.empty()) return;
    // The memory changes at once; the caller still waits out the modelled time.
    const Clock::time_point end = queued_.back().end;
    for (Work& work : queued_) retire(work);
    queued_.clear();
    sleep_until(end);
}

int DeviceModel::context_error(const void* context) const
{
    auto it = errors_.find(context);
    return it == errors_.end() ? 0 : it->second;
}

bool DeviceModel::end_context(const void* context)
{
    finish_all();
    return errors_.erase(context) != 0;
}

void DeviceModel::end_transfer(Clock::time_point start, std::uint64_t bytes) const
{
    sleep_until(start + seconds_for(static_cast<double>(bytes), link_rate_));
}

std::uint64_t DeviceModel::draw_gap(FlakyBit& flaky)
{
    if (flaky.probability >= 1) return 0;
    const double gap = std::floor(std::log(1.0 - flaky.random.unit()) / std::log(1.0 - flaky.probability));
    const double most = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2);
    return gap < most ? static_cast<std::uint64_t>(gap) : static_cast<std::uint64_t>(most);
}

void DeviceModel::corrupt_read(std::uint64_t offset, std::uint64_t allocation_bytes, unsigned char* out,
                               std::uint64_t bytes)
{
    for (DeadRegion& dead : dead_regions_) {
        const Overlap words = overlap(dead.offset, dead.length, allocation_bytes, offset, bytes);
        for (std::uint64_t w = words.first; w < words.end; ++w) {
            const std::uint32_t word = static_cast<std::uint32_t>(dead.random.next());
            std::memcpy(out + w * 4, &word, 4);
        }
    }
    for (FlakyBit& flaky : flaky_bits_) {
        if (flaky.bit > 31 || !(flaky.probability > 0)) continue;
        const Overlap words = overlap(flaky.offset, flaky.length, allocation_bytes, offset, bytes);
        // The words of the range form one stream across reads; the gaps
        // between flips are drawn, so a clean stretch costs no work per word.
        std::uint64_t w = words.first;
        while (w < words.end) {
            if (!flaky.drawn) {
                flaky.words_to_next = draw_gap(flaky);
                flaky.drawn = true;
            }
            if (flaky.words_to_next >= words.end - w) {
                flaky.words_to_next -= words.end - w;
                break;
            }
            w += flaky.words_to_next;
            std::uint32_t word;
            std::memcpy(&word, out + w * 4, 4);
            word ^= 1u << flaky.bit;
            std::memcpy(out + w * 4, &word, 4);
            ++w;
            flaky.drawn = false;
        }
    }
}

DeviceModel::ReadState DeviceModel::read_state() const
{
    return {dead_regions_, flaky_bits_};
}

void DeviceModel::restore_read_state(const ReadState& state)
{
    dead_regions_ = state.dead_regions;
    flaky_bits_ = state.flaky_bits;
}

}  // namespace fake
