/*
 * Runs a thread that sleeps until the control handler wakes it, then decides whether the run in
 * progress has had its time to answer. A pending record is known by a stopped-run writer being
 * set. The clock is looked at only when a request arrives, so a single request never ends the
 * program.
 */
#include "console/stop_watchdog.h"

#include <mutex>
#include <thread>

#include "console/clock.h"
#include "console/console_output.h"
#include "console/format.h"
#include "console/run_log.h"
#include "console/stop_request.h"
#include "platform/interrupt.h"
#include "platform/thread_start.h"

bool StopGrace::give_up(double now, bool record_pending)
{
    if (!record_pending) {
        waiting_ = false;  // answered: the next stop has its own grace
        return false;
    }
    if (!waiting_) {
        waiting_ = true;
        first_ = now;
        return false;
    }
    return now - first_ >= stop_grace_seconds;
}

namespace {

// Held while a writer is changed or run, so a run never writes its own
// record while the watchdog writes one for it.
std::mutex writers_lock;
std::function<void()> stopped_run_writer;
std::function<void()> closing_writer;
// Each run's stop has a grace period of its own.
StopGrace grace;

// Called with writers_lock held and never returns, so a run that comes back meanwhile blocks when
// it clears its writer.
[[noreturn]] void write_what_can_be_written_and_end()
{
    print_error_line(format_text("  The test did not answer the stop request within %.0f s - its record is written "
                                 "as it stands and the program ends.",
                                 stop_grace_seconds));
    if (stopped_run_writer) stopped_run_writer();
    if (closing_writer) closing_writer();
    close_run_log();
    if (const int status = session_end_exit_status()) platform::end_now(status);
    platform::end_as_interrupted();
}

void watch_stop_requests()
{
    while (platform::wait_for_control_wakeup()) {
        std::lock_guard<std::mutex> hold(writers_lock);
        if (grace.give_up(monotonic_seconds(), static_cast<bool>(stopped_run_writer)))
            write_what_can_be_written_and_end();
    }
}

}  // namespace

void set_stopped_run_writer(std::function<void()> writer)
{
    std::lock_guard<std::mutex> hold(writers_lock);
    stopped_run_writer = std::move(writer);
    // A new writer means a new run, whose first request must not be measured from an earlier one.
    grace = StopGrace();
}

StoppedRunWriter::StoppedRunWriter(std::function<void()> writer) : set_(static_cast<bool>(writer))
{
    // An empty writer must leave one set elsewhere alone, here and in the destructor.
    if (set_) set_stopped_run_writer(std::move(writer));
}

StoppedRunWriter::~StoppedRunWriter()
{
    if (set_) set_stopped_run_writer(nullptr);
}

void set_closing_writer(std::function<void()> writer)
{
    std::lock_guard<std::mutex> hold(writers_lock);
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
