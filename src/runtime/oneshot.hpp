#pragma once
// A one-shot channel: one value, sent once, received once with a deadline. Dropping the sender without
// sending closes the channel.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.hpp"

namespace tk::runtime {

template <class T>
class Oneshot {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;
    };

public:
    enum class Outcome { value, closed, timed_out };

    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) = default;
        // The sender assigned over is dropped, so its channel closes as a dropped sender's does.
        Sender& operator=(Sender&& other) {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { close(); }
        // False when a value was sent already or the channel is closed.
        bool send(T value) {
            if (!state_) return false;
            std::lock_guard guard(state_->mutex);
            if (state_->closed || state_->value) return false;
            state_->value = std::move(value);
            state_->closed = true;
            state_->cv.notify_all();
            return true;
        }

    private:
        void close() {
            if (!state_) return;
            std::lock_guard guard(state_->mutex);
            state_->closed = true;
            state_->cv.notify_all();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // Waits until a value arrives, the sender is gone, or the deadline passes.
        std::pair<Outcome, std::optional<T>> recv_until(Clock& clock, TimePoint deadline) {
            std::unique_lock lock(state_->mutex);
            clock.wait_until(lock, state_->cv, deadline, [&] { return state_->closed; });
            if (state_->value) return {Outcome::value, std::move(state_->value)};
            return {state_->closed ? Outcome::closed : Outcome::timed_out, std::nullopt};
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// A signal given once and seen by every waiter (for example "the updater page has loaded").
class Notify {
public:
    void notify() {
        std::lock_guard guard(mutex_);
        given_ = true;
        cv_.notify_all();
    }
    bool given() {
        std::lock_guard guard(mutex_);
        return given_;
    }
    bool wait_until(Clock& clock, TimePoint deadline) {
        std::unique_lock lock(mutex_);
        return clock.wait_until(lock, cv_, deadline, [&] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool given_ = false;
};

}  // namespace tk::runtime
