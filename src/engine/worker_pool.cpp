/*
 * Runs the numbered parts of a job on helper threads and the calling thread together. run
 * publishes the job under the mutex and wakes the helpers; they and the caller draw part numbers
 * from one counter until it reaches the count, and the last part to finish wakes the caller. The
 * task itself runs with the mutex released. One run must end before another begins on the same
 * pool.
 */
#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

WorkerPool::WorkerPool(std::size_t helpers)
{
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers only make the comparison slower
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

namespace {
std::atomic<std::size_t> sweeps_at_once{1};
}

void WorkerPool::share_between(std::size_t sweeps)
{
    sweeps_at_once.store(sweeps > 0 ? sweeps : 1);
}

std::size_t WorkerPool::helpers_for_this_machine()
{
    // 16 hardware threads and 4 sweeps give a share of 4 and so 3 helpers; an unknown thread
    // count, reported as 0, gives none.
    const std::size_t share = std::thread::hardware_concurrency() / sweeps_at_once.load();
    return share > 1 ? std::min<std::size_t>(share - 1, 3) : 0;
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (threads_.empty() || count < 2) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        unfinished_ = count;
        ++job_;
    }
    wake_.notify_all();
    take_parts();
    std::unique_lock<std::mutex> lock(mutex_);
    // The caller owns the task, so run may not return while a helper is still inside it.
    done_.wait(lock, [this] { return unfinished_ == 0; });
    task_ = nullptr;
}

// Runs parts of the current job until none is left to start.
void WorkerPool::take_parts()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (task_ != nullptr && next_ < count_) {
        const std::size_t part = next_++;
        const std::function<void(std::size_t)>& task = *task_;
        lock.unlock();
        task(part);
        lock.lock();
        if (--unfinished_ == 0)
            done_.notify_one();
    }
}

void WorkerPool::serve()
{
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The job number is compared, so a spurious wake-up starts nothing and a notice sent
            // before the wait is not missed.
            wake_.wait(lock, [&] { return closing_ || job_ != seen; });
            if (closing_)
                return;
            seen = job_;
        }
        take_parts();
    }
}
