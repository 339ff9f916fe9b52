/*
 * Holds one process-wide sink behind an atomic flag: the sink is stored before the flag is
 * released, so a thread that sees the flag also sees the sink.
 */
#include "platform/trace.hpp"

#include <atomic>

namespace tk::platform {

namespace {
TraceSink& sink() {
    static TraceSink instance;
    return instance;
}
std::atomic<bool> installed{false};
}  // namespace

void set_trace_sink(TraceSink new_sink) {
    sink() = std::move(new_sink);
    installed.store(static_cast<bool>(sink()), std::memory_order_release);
}

bool tracing() { return installed.load(std::memory_order_acquire); }

void trace(std::string_view line) {
    if (tracing()) sink()(line);
}

}  // namespace tk::platform
