/*
 * Runs queued tasks on detached threads whose number follows the demand. Submitting and taking
 * tasks share one lock, which is released while a task runs, so tasks run side by side and may
 * submit others. A task must not throw, as nothing above it in the worker catches.
 */
#include "runtime/pool.hpp"

#include <pthread.h>

#include <chrono>

#include "base/fatal.hpp"

namespace tk::runtime {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);

struct Start {
    ElasticPool* pool;
    void (ElasticPool::*run)();
};
}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t stack_bytes)
    : name_(std::move(name)), stack_bytes_(stack_bytes) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    // Workers look at stopping_ only once the queue is empty, so tasks already queued still run. A
    // task must not destroy its own pool, which would wait for that very thread.
    drained_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t ElasticPool::threads() const {
    std::lock_guard guard(mutex_);
    return threads_;
}

void ElasticPool::submit(std::function<void()> task) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(task));
    // idle_ still counts threads that were woken but have not yet run. With one idle thread, a
    // first task gives 1 >= 1 and wakes it; a second right after fails 1 >= 2 and starts a new
    // thread.
    if (idle_ >= queue_.size()) {
        work_.notify_one();
        return;
    }
    // Threads are detached: the pool counts them and its destructor waits for the count to reach zero.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_bytes_ != 0) pthread_attr_setstacksize(&attr, stack_bytes_);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto entry = [](void* self) -> void* {
        static_cast<ElasticPool*>(self)->worker();
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) base::fatal("unable to start a runtime thread");
    pthread_setname_np(thread, name_.substr(0, 15).c_str());
    // The new thread blocks on mutex_ until this function returns, so it cannot lower the count
    // before it is raised here.
    ++threads_;
}

void ElasticPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = work_.wait_for(lock, kIdleLifetime, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // release what the task captured before taking the lock again
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) drained_.notify_all();
}

}  // namespace tk::runtime
