/*
 * Tests the task pool, the clock that is moved by hand and the channel that carries one value. In
 * the clock tests time passes only through advance, and a test that moves time under a waiting
 * thread first calls wait_for_sleepers. That order matters, because a thread that read the clock
 * after the jump would set its deadline too late and never wake.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "runtime/oneshot.hpp"

namespace tk::runtime {

using namespace std::chrono_literals;

TEST(Runtime, ABlockedTaskNeverHoldsUpAnother) {
    Runtime runtime;
    std::latch release(1);
    std::atomic<int> finished = 0;
    // More blocked tasks than cores: the pool must grow for the last task to run.
    for (int i = 0; i < 32; ++i) runtime.spawn([&] { release.wait(); ++finished; });
    std::promise<void> fast;
    runtime.spawn([&] { fast.set_value(); });
    // The limit turns a pool that does not grow into a failed check instead of a hang.
    EXPECT_EQ(fast.get_future().wait_for(5s), std::future_status::ready);
    release.count_down();
}

TEST(Runtime, BlockingJobsReturnTheirResult) {
    Runtime runtime;
    auto a = runtime.spawn_blocking([] { return 40; });
    auto b = runtime.spawn_blocking([] { return std::string("ok"); });
    EXPECT_EQ(a.get() + 2, 42);
    EXPECT_EQ(b.get(), "ok");
}

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeHasPassed) {
    ManualClock clock;
    std::atomic<bool> woke = false;
    std::thread sleeper([&] {
        clock.sleep_for(10s);
        woke = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(9s);
    // A real pause, so that a sleeper woken too early at 9 of its 10 seconds has time to set the
    // flag.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    // 9 s + 1 s reaches the deadline exactly, and that is enough to wake.
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(Oneshot, DeliversOneValueOrTellsClosedFromTimedOut) {
    ManualClock clock;
    {
        auto [sender, receiver] = Oneshot<int>::make();
        EXPECT_TRUE(sender.send(7));
        // The second send is refused and does not replace the 7.
        EXPECT_FALSE(sender.send(8));
        auto [outcome, value] = receiver.recv_until(clock, clock.now() + 1s);
        EXPECT_EQ(outcome, Oneshot<int>::Outcome::value);
        EXPECT_EQ(value, 7);
    }
    {
        // The pair stays whole here, so that the sender can be moved out and destroyed in its own
        // block while the receiver lives on.
        auto channel = Oneshot<int>::make();
        { auto dropped = std::move(channel.first); }
        auto [outcome, value] = channel.second.recv_until(clock, clock.now() + 1s);
        EXPECT_EQ(outcome, Oneshot<int>::Outcome::closed);
    }
    {
        // A sender assigned over is dropped: its receiver learns at once that nothing will come.
        auto first = Oneshot<int>::make();
        auto second = Oneshot<int>::make();
        first.first = std::move(second.first);
        // A deadline that has come already: the receiver looks once and does not wait.
        EXPECT_EQ(first.second.recv_until(clock, clock.now()).first, Oneshot<int>::Outcome::closed);
        // After the assignment first.first feeds the second channel, so the 9 arrives at
        // second.second.
        EXPECT_TRUE(first.first.send(9));
        EXPECT_EQ(second.second.recv_until(clock, clock.now()).second, 9);
    }
    {
        auto [sender, receiver] = Oneshot<int>::make();
        std::thread waiter([&, r = std::move(receiver)]() mutable {
            EXPECT_EQ(r.recv_until(clock, clock.now() + 300s).first, Oneshot<int>::Outcome::timed_out);
        });
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        // One second past the 300 s deadline.
        clock.advance(301s);
        waiter.join();
    }
}

}  // namespace tk::runtime
