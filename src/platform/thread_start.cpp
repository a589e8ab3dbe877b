/*
 * Starts threads and turns a refusal into false plus a reason; a shared atomic count can force
 * refusals.
 */
#include "platform/thread_start.h"

#include <atomic>
#include <system_error>

namespace platform {

namespace {

std::atomic<int> refusals_left{0};

bool refuse_this_start()
{
    int left = refusals_left.load();
    // A failed exchange reloads left, so with one refusal remaining, two racing starts cannot both
    // take it.
    while (left > 0 && !refusals_left.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

}  // namespace

bool start_thread(std::thread& thread, std::function<void()> work, std::string& error)
{
    try {
        // Thrown inside the try, so it takes a real refusal's path.
        if (refuse_this_start()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error& refused) {
        error = std::string("the system started no thread: ") + refused.what();
        return false;
    }
}

void refuse_next_thread_starts(int count)
{
    refusals_left.store(count);
}

}  // namespace platform
