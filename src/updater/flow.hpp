#pragma once
// The update flow: the start-up check while the updater window is shown, the hourly re-check that only
// records a pending update, the install that the page asks for, and the opening of the main window.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "runtime/clock.hpp"
#include "updater/state.hpp"
#include "updater/updater.hpp"

namespace tk::server {
struct Server;
}

namespace tk::updater {

// What the flow works with: the set-up step gives the program's, tests put in fakes and a steppable clock.
struct FlowServices {
    std::shared_ptr<UpdaterApi> updater;
    // The connection probe (the upstream health route); without server::Server the flow counts as online.
    std::function<bool(server::Server&)> probe;
    // The start-up log's writer.
    std::function<void(platform::App&, std::string_view)> log;
    runtime::Clock* clock = &runtime::system_clock();
    // Runs a task detached.
    std::function<void(std::function<void()>)> spawn;
    // Restarts the program (the plugins' exit steps run first) and ends the process. When the executable
    // cannot be started, on_exec_failure gets the error and the start is tried once more.
    std::function<void(platform::App&, const std::function<void(std::string_view)>& on_exec_failure)> restart;
    // Ends the event loop with the status.
    std::function<void(platform::App&, int)> exit;
};

class UpdateFlow : public std::enable_shared_from_this<UpdateFlow> {
public:
    // The app outlives the flow's tasks: the program's lives until the process ends.
    UpdateFlow(platform::App& app, FlowServices services);

    // Spawns the start-up task, detached, and lets the install route start installs through this flow.
    void spawn_update_task();
    // The start-up task; never ends except by restart or exit (or stop(), for tests).
    void run_update_task();
    // Ends by restarting the program, or returns false after the failure path (true only when a restart
    // that stands in for the real one came back). The download fails past the time limit.
    bool install_update(const Update& update, std::chrono::milliseconds download_limit);
    // Returns once the main window exists (or the program is on its way out).
    void open_main_window();
    // The install that the page asked for: updater window, other windows hidden, install.
    void run_install_task(const Update& update);
    // One re-check of the hourly loop: a found update is only recorded as pending.
    void recheck();

    // The hourly loop ends at its next wake.
    void stop() { stopping_ = true; }

private:
    void log(std::string_view message);
    void sleep_until(runtime::TimePoint deadline);
    void reset_to_idle();

    platform::App& app_;
    FlowServices services_;
    State& state_;
    std::atomic<bool> stopping_ = false;
};

inline constexpr auto kPageLoadWait = std::chrono::seconds(3);
inline constexpr auto kStageMinimum = std::chrono::milliseconds(700);
inline constexpr auto kRestartDelay = std::chrono::milliseconds(600);
inline constexpr auto kFailedDelay = std::chrono::milliseconds(1500);
inline constexpr auto kWindowRetryDelay = std::chrono::milliseconds(600);
inline constexpr auto kBrokenDelay = std::chrono::seconds(4);
inline constexpr auto kRecheckInterval = std::chrono::seconds(3600);
inline constexpr int kMainWindowAttempts = 3;
// The start holds the main window back while it downloads; the hourly check offers a download that did
// not make it in time. An install the page asked for may take longer: its progress is on the screen.
inline constexpr std::chrono::milliseconds kStartupDownloadLimit = std::chrono::minutes(2);
inline constexpr std::chrono::milliseconds kRequestedDownloadLimit = std::chrono::minutes(15);


}  // namespace tk::updater
