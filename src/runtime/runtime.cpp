#include "runtime/runtime.hpp"

namespace tk::runtime {

Runtime::Runtime(Clock& clock) : clock_(&clock), tasks_("tk-task"), blocking_("tk-blocking") {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

Runtime& Runtime::global() {
    // Never destroyed: detached tasks may still run while the process exits.
    static auto* runtime = new Runtime();
    return *runtime;
}

}  // namespace tk::runtime
