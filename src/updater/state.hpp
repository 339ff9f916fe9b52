#pragma once
// The update state shared by the update flow, the updater page (through the status route) and the
// install route. Each part has its own lock, held for one copy or one change, never across a wait.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "runtime/clock.hpp"
#include "updater/update.hpp"

namespace tk::updater {

// The stage words; a stage is always one of these texts.
namespace stage {
inline constexpr std::string_view none = "";
inline constexpr std::string_view connecting = "connecting";
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view restarting = "restarting";
inline constexpr std::string_view starting = "starting";
inline constexpr std::string_view offline = "offline";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view broken = "broken";
inline constexpr std::string_view idle = "idle";
}  // namespace stage

struct UpdateStatus {
    std::optional<std::string> version;
    std::string_view stage = stage::none;
    std::optional<std::uint8_t> percent;
    bool pending = false;
    bool operator==(const UpdateStatus&) const = default;
};

// {"pending":..,"percent":..|null,"stage":..,"version":..|null}
nlohmann::json update_status_json(const UpdateStatus& status);
UpdateStatus idle_status();

// A signal that is kept when given while nobody waits.
class PageLoaded {
public:
    void notify();
    // True when the signal came before the time was up.
    bool wait_for(runtime::Clock& clock, runtime::Duration limit);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool given_ = false;
};

struct State {
    std::mutex status_mutex;
    UpdateStatus status;
    std::mutex pending_mutex;
    std::optional<Update> pending_update;
    PageLoaded page_loaded;
    // Starts the install of a taken update; the update flow sets it when the updater is built.
    std::function<void(platform::App&, Update)> install;
};

State& updater_state(platform::App& app);  // fatal stop when not registered
UpdateStatus read_update_status(State& state);
void set_update_stage(State& state, std::string_view stage);
inline void set_stage_connecting(State& state) { set_update_stage(state, stage::connecting); }
inline void set_stage_installing(State& state) { set_update_stage(state, stage::installing); }
inline void set_stage_restarting(State& state) { set_update_stage(state, stage::restarting); }
// Changes the status under its lock.
void update_status(State& state, const std::function<void(UpdateStatus&)>& change);

// Takes the pending update and starts its install without waiting; nothing happens when none is pending.
void start_update_install(platform::App& app);

}  // namespace tk::updater
