#pragma once
// An elastic thread pool: a task goes to an idle thread, or a new thread starts for it, so a task that
// blocks (on the network, a printer, a lock) never holds up another. Idle threads end after a while.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tk::runtime {

class ElasticPool {
public:
    explicit ElasticPool(std::string name, std::size_t stack_bytes = 0);
    ~ElasticPool();  // waits for the queued and running tasks
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void submit(std::function<void()> task);
    std::size_t threads() const;

private:
    void worker();

    std::string name_;
    std::size_t stack_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tk::runtime
