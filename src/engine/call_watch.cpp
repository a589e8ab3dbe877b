#include "engine/call_watch.h"

#include <algorithm>

#include "console/clock.h"
#include "console/format.h"

double call_bound_seconds(std::uint64_t bytes, double bytes_per_second)
{
    const bool shown = bytes_per_second > 0;
    const double needs = static_cast<double>(bytes) / (shown ? bytes_per_second : call_assumed_bytes_per_second);
    return std::max(shown ? call_bound_floor_seconds : call_first_bound_floor_seconds, call_bound_factor * needs);
}

void CallWatch::begin(const char* what, std::uint64_t bytes, double now)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto known = slowest_rate_.find(what);
    what_ = what;
    bytes_ = bytes;
    began_ = now;
    bound_ = call_bound_seconds(bytes, known == slowest_rate_.end() ? 0.0 : known->second);
}

void CallWatch::end(double now)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (what_ == nullptr) return;
    const double took = now - began_;
    if (bytes_ >= call_rate_min_bytes && took > 0) {
        const double rate = static_cast<double>(bytes_) / took;
        auto known = slowest_rate_.find(what_);
        if (known == slowest_rate_.end())
            slowest_rate_.emplace(what_, rate);
        else
            known->second = std::min(known->second, rate);
    }
    what_ = nullptr;
}

bool CallWatch::overdue(double now, std::string& call, std::string& what) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (what_ == nullptr || now - began_ <= bound_) return false;
    what = what_;
    call = format_text("its driver call (%s of work) did not return within %.0f s", format_bytes(bytes_).c_str(),
                       bound_);
    return true;
}

std::string CallWatch::in_work() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return what_ == nullptr ? std::string() : std::string(what_);
}

void CallWatch::give_up()
{
    std::lock_guard<std::mutex> hold(lock_);
    given_up_ = true;
}

bool CallWatch::given_up() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return given_up_;
}

WatchedCall::WatchedCall(CallWatch* watch, const char* what, std::uint64_t bytes) : watch_(watch)
{
    if (watch_ != nullptr) watch_->begin(what, bytes, monotonic_seconds());
}

WatchedCall::~WatchedCall()
{
    if (watch_ != nullptr) watch_->end(monotonic_seconds());
}
