/*
 * Implements waiting on real time and on a time that moves only by hand. In the manual version
 * each wait raises a shared count while it lasts, so a test can wait for the count first and step
 * the time after, knowing that the thread has already begun its wait.
 */
#include "runtime/clock.hpp"

#include <thread>

namespace tk::runtime {

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                             const std::function<bool()>& pred) {
    return cv.wait_until(lock, deadline, pred);
}

TimePoint ManualClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

void ManualClock::sleep_for(Duration d) {
    std::unique_lock lock(mutex_);
    TimePoint deadline = now_ + d;
    ++sleepers_;
    // wait_for_sleepers() shares this condition variable with the sleepers, so all are woken and
    // each checks its own condition.
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                             const std::function<bool()>& pred) {
    {
        // Released before the loop, since now() locks mutex_ again and one thread cannot take a
        // std::mutex twice.
        std::lock_guard guard(mutex_);
        ++sleepers_;
        changed_.notify_all();
    }
    bool result;
    // The waiter polls in short real slices: advance() cannot reach the caller's condition variable.
    while (!(result = pred()) && now() < deadline) cv.wait_for(lock, std::chrono::milliseconds(5));
    std::lock_guard guard(mutex_);
    --sleepers_;
    return result;
}

void ManualClock::advance(Duration d) {
    std::lock_guard guard(mutex_);
    now_ += d;
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

int ManualClock::sleepers() const {
    std::lock_guard guard(mutex_);
    return sleepers_;
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace tk::runtime
