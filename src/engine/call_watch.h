// A watch over one card's calls into its driver. A call's bound is what its
// work needs at the slowest rate the card has shown for that kind of call,
// call_bound_factor times over and never under call_bound_floor_seconds; a
// kind of call the card has not shown a rate for yet (its first calls, and
// calls too small to tell one, such as a module's load) is bound at an
// assumed rate, never under call_first_bound_floor_seconds. A call that runs
// past its bound is taken for a card that stopped responding. The card's
// thread reports its calls; any other thread may ask whether the one in
// work is overdue.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

constexpr double call_bound_floor_seconds = 10.0;
constexpr double call_first_bound_floor_seconds = 60.0;
constexpr double call_bound_factor = 20.0;
// The rate taken for a kind of call the card has not yet shown: slower than
// any PCIe link or VRAM a card is tested on.
constexpr double call_assumed_bytes_per_second = 1e9;
// Only calls of at least this size teach the rate: a small one's time is
// the driver's latency, not its rate.
constexpr std::uint64_t call_rate_min_bytes = 1u << 20;

// The bound of a call moving `bytes` at the rate its kind has shown,
// `bytes_per_second`; 0: none shown yet.
double call_bound_seconds(std::uint64_t bytes, double bytes_per_second);

class CallWatch {
public:
    // On the card's thread, around each call: `what` names the work
    // ("reading back") and stays valid; `now` in monotonic seconds.
    void begin(const char* what, std::uint64_t bytes, double now);
    void end(double now);

    // True when the call in work has run past its bound at `now`; `call`
    // then tells it ("its driver call (64.00 MiB of work) did not return
    // within 10 s") and `what` names its work ("reading back").
    bool overdue(double now, std::string& call, std::string& what) const;
    // The work of the call in progress ("reading back"), empty when none is.
    std::string in_work() const;

    // The card is given up: every later call is refused at once, so that a
    // call returning late does no more work on the card.
    void give_up();
    bool given_up() const;

private:
    mutable std::mutex lock_;
    const char* what_ = nullptr;  // null: no call in work
    std::uint64_t bytes_ = 0;
    double began_ = 0.0;
    double bound_ = 0.0;
    bool given_up_ = false;
    std::map<std::string, double> slowest_rate_;  // bytes per second, by `what`
};

// One call of the card's thread, watched for its scope; a null watch
// watches nothing.
class WatchedCall {
public:
    WatchedCall(CallWatch* watch, const char* what, std::uint64_t bytes);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    CallWatch* watch_;
};
