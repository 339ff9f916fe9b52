#pragma once
// Time for waits: the real steady clock in the program, a clock that tests step by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tk::runtime {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep_for(Duration d) = 0;
    // Waits on cv until pred holds or the deadline passes; returns pred().
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                            const std::function<bool()>& pred) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& pred) override;
};

// Starts at an arbitrary point and moves only when advance() is called. Sleepers and waits wake as soon
// as their deadline has been passed.
class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    void sleep_for(Duration d) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& pred) override;

    void advance(Duration d);
    // Blocks (real time, bounded) until at least n threads are sleeping or waiting on this clock.
    bool wait_for_sleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int sleepers() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TimePoint now_{std::chrono::hours(24)};
    int sleepers_ = 0;
};

Clock& system_clock();

}  // namespace tk::runtime
