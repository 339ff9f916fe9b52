#pragma once
// Detached tasks on an elastic pool, a separate blocking pool for long jobs, and the clock their waits use.
// Tasks are ordinary functions; "awaiting" inside a task is a blocking call.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "runtime/clock.hpp"
#include "runtime/pool.hpp"

namespace tk::runtime {

class Runtime {
public:
    explicit Runtime(Clock& clock = system_clock());
    ~Runtime();

    // Runs the task detached: nothing waits for it or cancels it.
    void spawn(std::function<void()> task);

    // Runs a job on the blocking pool; the caller may wait on the future.
    template <class F>
    auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
        auto future = packaged->get_future();
        blocking_.submit([packaged] { (*packaged)(); });
        return future;
    }

    Clock& clock() { return *clock_; }

    // The program's runtime; lives until the process ends.
    static Runtime& global();

private:
    Clock* clock_;
    ElasticPool tasks_;
    ElasticPool blocking_;
};

}  // namespace tk::runtime
