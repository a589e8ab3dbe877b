// A stop request that a sweep does not answer (a card stuck in a driver
// call) must not leave the program deaf, nor may a call that never returns
// hold a run up for good. The control handler only wakes this watchdog; on
// its own normal thread, a few times a second, it decides: once the grace
// period after a request has passed without the run's record, it writes
// what can be written and ends the program; in between it lets the run
// check its cards' driver calls.
#pragma once

#include <functional>
#include <string>

// Seconds a run has to answer a stop request with its record.
constexpr double stop_grace_seconds = 5.0;

// The watchdog's decision.
class StopGrace {
public:
    // A stop request came at `now` (seconds); the first one counts.
    void requested(double now);
    // True when the program should stop waiting for the stopped run's record
    // (`record_pending`): a request came `stop_grace_seconds` or more before
    // `now`. A run that has answered forgets the request.
    bool give_up(double now, bool record_pending);

private:
    bool waiting_ = false;
    double first_ = 0.0;
};

// For its life, what the run in progress writes when the program stops
// waiting for it (each card's RESULT line, the JSON and the metrics, as they
// stand), and `stall_check`, which the watchdog calls a few times a second
// meanwhile. Made before the sweep is armed; its end, once the run has
// written its own record, waits while the watchdog is writing. An empty
// writer sets neither.
class StoppedRunWriter {
public:
    explicit StoppedRunWriter(std::function<void()> writer, std::function<void()> stall_check = nullptr);
    ~StoppedRunWriter();
    StoppedRunWriter(const StoppedRunWriter&) = delete;
    StoppedRunWriter& operator=(const StoppedRunWriter&) = delete;

private:
    bool set_;
};

// What the program writes last whatever the run was (the metrics file).
void set_closing_writer(std::function<void()> writer);

// Starts the thread that the control handler wakes, for the rest of the
// program; false, with the reason, when the system gives no thread (stop
// requests still work, only a run stuck in a driver call cannot be ended).
bool start_stop_watchdog(std::string& error);

// Ends the program with `status` once what is written last (the closing
// writer's metrics, the run log) is written, without destructors or exit
// handlers: a thread stuck in a driver call is left behind, never joined,
// and its driver never unloaded under it.
[[noreturn]] void end_leaving_stuck_calls(int status);
