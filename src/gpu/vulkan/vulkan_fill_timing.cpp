// Fills timed by the device's clock: timestamp queries between the ranges'
// fills, everything queued before anything is waited for, behind a lead
// fill of the whole allocation that keeps the device busy meanwhile. Each
// timing then runs from the end of the work before it to the end of its
// own, and a host late to submit is not counted against the memory.
#include <algorithm>

#include "gpu/vulkan/vulkan_backend.h"

namespace {

// A query pool and the command buffers of one timed run, freed on every
// way out once the device no longer runs them.
class TimedRun {
public:
    explicit TimedRun(VulkanDevice& device) : device_(device) {}
    ~TimedRun()
    {
        for (VulkanCommands& commands : submissions_) device_.destroy_commands(commands);
        if (pool_ == VK_NULL_HANDLE) return;
        const VulkanDeviceApi& api = device_.api();
        device_.free_when_idle(
            [&api, device = device_.handle(), pool = pool_] { api.vkDestroyQueryPool(device, pool, nullptr); });
    }
    TimedRun(const TimedRun&) = delete;
    TimedRun& operator=(const TimedRun&) = delete;

    bool create_pool(std::uint32_t queries, std::string& error)
    {
        VkQueryPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        info.queryCount = queries;
        queries_ = queries;
        if (device_.check(device_.api().vkCreateQueryPool(device_.handle(), &info, nullptr, &pool_),
                          "vkCreateQueryPool", error))
            return true;
        pool_ = VK_NULL_HANDLE;
        return false;
    }

    // The command buffer that `bytes` more of fills go to: a new one once
    // the current has its share.
    bool room_for(std::uint64_t bytes, std::string& error)
    {
        if (!submissions_.empty() && recorded_ + bytes <= VulkanMemoryBackend::submission_bytes) {
            recorded_ += bytes;
            return true;
        }
        if (!submissions_.empty() && !device_.submit(submissions_.back(), error)) return false;
        submissions_.emplace_back();
        if (!device_.create_commands(submissions_.back(), error) || !device_.begin(submissions_.back(), error))
            return false;
        if (submissions_.size() == 1) device_.api().vkCmdResetQueryPool(current(), pool_, 0, queries_);
        recorded_ = bytes;
        return true;
    }

    VkCommandBuffer current() const { return submissions_.back().buffer; }

    void stamp(std::uint32_t query) const
    {
        device_.api().vkCmdWriteTimestamp(current(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool_, query);
    }

    bool finish(std::string& error)
    {
        if (!device_.submit(submissions_.back(), error)) return false;
        for (VulkanCommands& commands : submissions_)
            if (!device_.wait(commands, error)) return false;
        return true;
    }

    bool read_stamps(std::vector<std::uint64_t>& stamps, std::string& error) const
    {
        stamps.assign(queries_, 0);
        return device_.check(device_.api().vkGetQueryPoolResults(
                                 device_.handle(), pool_, 0, queries_, stamps.size() * sizeof(std::uint64_t),
                                 stamps.data(), sizeof(std::uint64_t),
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                             "vkGetQueryPoolResults", error);
    }

private:
    VulkanDevice& device_;
    VkQueryPool pool_ = VK_NULL_HANDLE;
    std::uint32_t queries_ = 0;
    std::vector<VulkanCommands> submissions_;
    std::uint64_t recorded_ = 0;
};

}  // namespace

bool VulkanMemoryBackend::fills_timed_by_queries(const std::vector<ByteRange>& ranges,
                                                 const std::vector<std::uint32_t>& repeats, std::uint32_t value,
                                                 FillTimes& times, std::string& error)
{
    TimedRun run(device_);
    if (!run.create_pool(static_cast<std::uint32_t>(ranges.size() + 1), error)) return false;
    // Records fills of [offset, offset + bytes) in submissions of bounded
    // size; an empty range still has a command buffer for its timestamp.
    auto queue_fill = [&](std::uint64_t offset, std::uint64_t bytes) {
        std::uint64_t done = 0;
        do {
            const std::uint64_t step = std::min(bytes - done, submission_bytes);
            if (!run.room_for(step, error)) return false;
            // Each fill starts when the one before has ended: overlapped,
            // they would shrink the very intervals being timed.
            device_.record_transfer_barrier(run.current());
            record_fill(run.current(), offset + done, step, value);
            done += step;
        } while (done < bytes);
        return true;
    };
    times.at = {0, allocated_bytes_ / 4 * 4};
    if (!queue_fill(0, allocated_bytes_ / 4 * 4)) return false;
    run.stamp(0);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        times.at = ranges[i];
        for (std::uint32_t r = 0; r < repeats[i]; ++r)
            if (!queue_fill(ranges[i].offset, ranges[i].bytes / 4 * 4)) return false;
        run.stamp(static_cast<std::uint32_t>(i + 1));
    }
    // Every range is confirmed only once all the work has ended.
    const std::uint64_t queued_end = ranges.empty() ? 0 : ranges.back().offset + ranges.back().bytes;
    times.at = {0, queued_end};
    std::vector<std::uint64_t> stamps;
    if (!run.finish(error) || !run.read_stamps(stamps, error)) return false;

    const std::uint32_t bits = device_.timestamp_bits();
    const std::uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    const double period = device_.limits().timestampPeriod;  // nanoseconds a tick
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::uint64_t ticks = (stamps[i + 1] - stamps[i]) & mask;
        times.seconds[i] = static_cast<double>(ticks) * period * 1e-9;
    }
    times.at = ByteRange{};
    return true;
}
