// A few threads that share one job at a time with the calling thread: the
// sweep engine splits a chunk's comparison over them when one core cannot
// keep up with the transfer. Private to the engine (but for share_between,
// which the caller that runs several sweeps at once sets); no job outlives `run`.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // `helpers` threads besides the caller; 0 runs every job on the caller.
    explicit WorkerPool(std::size_t helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads that take part in a job, the caller included.
    std::size_t width() const { return threads_.size() + 1; }

    // Calls task(i) for every i below `count`, spread over the threads, and
    // returns when all calls have returned.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

    // One helper per further core, at most three; while several cards are
    // tested at once, their share of the cores less the caller's.
    static std::size_t helpers_for_this_machine();
    // How many sweeps run at once from now on (1: one).
    static void share_between(std::size_t sweeps);

private:
    void serve();
    void take_parts();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t unfinished_ = 0;
    std::uint64_t job_ = 0;
    bool closing_ = false;
};
