#include "console/stop_watchdog.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "console/clock.h"
#include "console/console_output.h"
#include "console/format.h"
#include "console/run_log.h"
#include "console/stop_request.h"
#include "platform/interrupt.h"
#include "platform/thread_start.h"

void StopGrace::requested(double now)
{
    if (waiting_) return;
    waiting_ = true;
    first_ = now;
}

bool StopGrace::give_up(double now, bool record_pending)
{
    if (!record_pending) {
        waiting_ = false;  // answered: the next stop has its own grace
        return false;
    }
    return waiting_ && now - first_ >= stop_grace_seconds;
}

namespace {

// How often the watchdog looks when no request wakes it.
constexpr int watch_interval_ms = 200;

// Held while a writer is changed or run, so a run never writes its own
// record while the watchdog writes one for it; a stall check may end the
// program from within.
std::recursive_mutex writers_lock;
std::function<void()> stopped_run_writer;
std::function<void()> stall_check;
std::function<void()> closing_writer;
// Each run's stop has a grace period of its own.
StopGrace grace;

[[noreturn]] void end_with(int status)
{
    if (closing_writer) closing_writer();
    close_run_log();
    std::fflush(nullptr);
    if (status != 0) platform::end_now(status);
    platform::end_as_interrupted();
}

[[noreturn]] void write_what_can_be_written_and_end()
{
    print_error_line(format_text("  The test did not answer the stop request within %.0f s - its record is written "
                                 "as it stands and the program ends.",
                                 stop_grace_seconds));
    if (stopped_run_writer) stopped_run_writer();
    end_with(session_end_exit_status());
}

void watch_stop_requests()
{
    bool woken = false;
    while (platform::wait_for_control_wakeup(watch_interval_ms, woken)) {
        std::lock_guard<std::recursive_mutex> hold(writers_lock);
        const double now = monotonic_seconds();
        if (woken) grace.requested(now);
        if (grace.give_up(now, static_cast<bool>(stopped_run_writer))) write_what_can_be_written_and_end();
        if (stall_check) stall_check();
    }
}

void set_run_writers(std::function<void()> writer, std::function<void()> check)
{
    std::lock_guard<std::recursive_mutex> hold(writers_lock);
    stopped_run_writer = std::move(writer);
    stall_check = std::move(check);
    grace = StopGrace();
}

}  // namespace

StoppedRunWriter::StoppedRunWriter(std::function<void()> writer, std::function<void()> check)
    : set_(static_cast<bool>(writer))
{
    if (set_) set_run_writers(std::move(writer), std::move(check));
}

StoppedRunWriter::~StoppedRunWriter()
{
    if (set_) set_run_writers(nullptr, nullptr);
}

void set_closing_writer(std::function<void()> writer)
{
    std::lock_guard<std::recursive_mutex> hold(writers_lock);
    closing_writer = std::move(writer);
}

bool start_stop_watchdog(std::string& error)
{
    std::thread watchdog;
    if (!platform::start_thread(watchdog, watch_stop_requests, error)) return false;
    // Destroying a std::thread that is still joinable would terminate the program.
    watchdog.detach();
    return true;
}

void end_leaving_stuck_calls(int status)
{
    std::lock_guard<std::recursive_mutex> hold(writers_lock);
    end_with(status);
}
