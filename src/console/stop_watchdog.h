// A stop request that a sweep does not answer (a card stuck in a driver
// call) must not leave the program deaf, nor may a quick second request
// lose the record. The control handler only wakes this watchdog; on its
// own normal thread it decides, and when the grace period has passed it
// writes what can be written and ends the program.
#pragma once

#include <functional>
#include <string>

// Seconds a run has to answer a stop request with its record; a further
// request after that ends the program.
constexpr double stop_grace_seconds = 5.0;

// The watchdog's decision, one request at a time.
class StopGrace {
public:
    // A request came at `now` (seconds); `record_pending`: the stopped
    // run's own record is not written yet. True when the program should
    // stop waiting for it: the first request came `stop_grace_seconds` or
    // more before this one and the run has not answered since.
    bool give_up(double now, bool record_pending);

private:
    bool waiting_ = false;
    double first_ = 0.0;
};

// What the run in progress writes when the program stops waiting for it:
// each card's RESULT line, the JSON and the metrics, as they stand. Set
// before the sweep is armed; an empty one, once the run has written its
// own record, waits while the watchdog is writing.
void set_stopped_run_writer(std::function<void()> writer);
// Sets the stopped-run writer for its life; an empty one sets none.
class StoppedRunWriter {
public:
    explicit StoppedRunWriter(std::function<void()> writer);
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
