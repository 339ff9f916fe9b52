/*
 * Reads and changes the update state that several parts of the program share, locking just the
 * mutex of the part it touches. Status changes go through update_status, and a pending update
 * leaves the state when its install starts.
 */
#include "updater/state.hpp"

namespace tk::updater {

nlohmann::json update_status_json(const UpdateStatus& status) {
    nlohmann::json json = nlohmann::json::object();
    json["stage"] = std::string(status.stage);
    json["percent"] = status.percent ? nlohmann::json(*status.percent) : nlohmann::json(nullptr);
    json["version"] = status.version ? nlohmann::json(*status.version) : nlohmann::json(nullptr);
    json["pending"] = status.pending;
    return json;
}

UpdateStatus idle_status() { return UpdateStatus{.version = std::nullopt, .stage = stage::idle}; }

void PageLoaded::notify() {
    {
        std::lock_guard guard(mutex_);
        given_ = true;
    }
    cv_.notify_all();
}

bool PageLoaded::wait_for(runtime::Clock& clock, runtime::Duration limit) {
    std::unique_lock lock(mutex_);
    bool given = clock.wait_until(lock, cv_, clock.now() + limit, [this] { return given_; });
    given_ = false;  // awaited once: the signal is used up
    return given;
}

State& updater_state(platform::App& app) { return *app.state<State>(); }

UpdateStatus read_update_status(State& state) {
    std::lock_guard guard(state.status_mutex);
    return state.status;
}

void update_status(State& state, const std::function<void(UpdateStatus&)>& change) {
    // The change runs with status_mutex held, so it must not call read_update_status or
    // update_status on the same state: the mutex is not recursive.
    std::lock_guard guard(state.status_mutex);
    change(state.status);
}

// The status keeps a view of the text, not a copy, so the text must outlive it, as the stage
// constants do.
void set_update_stage(State& state, std::string_view stage) {
    update_status(state, [stage](UpdateStatus& status) { status.stage = stage; });
}

void start_update_install(platform::App& app) {
    auto state = app.state<State>();
    std::optional<Update> update;
    {
        std::lock_guard guard(state->pending_mutex);
        // The swap empties the slot under the lock, so of two calls for one pending update only
        // the first finds it.
        update.swap(state->pending_update);
    }
    if (update && state->install) state->install(app, std::move(*update));
}

}  // namespace tk::updater
