/*
 * Takes the program from its start to the main window, installing an update on the way when the
 * check finds one, and afterwards checks again at intervals. Progress goes into the shared updater
 * state, which the flow writes as stages, percent and pending flag. The start-up task and the
 * requested install both go through install_update, which ends in a restart or, on failure, in
 * open_main_window. Waits go through the injected clock, so a stage stays visible for a minimum
 * time and tests can step through them.
 */
#include "updater/flow.hpp"

#include <algorithm>

#include "server/server.hpp"
#include "updater/window.hpp"
#include "windows/app_window.hpp"

namespace tk::updater {

namespace {

// Cut down to whole milliseconds: 1.9 ms gives "1".
std::string elapsed_ms(runtime::Clock& clock, runtime::TimePoint since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
    return std::to_string(ms);
}

}  // namespace

UpdateFlow::UpdateFlow(platform::App& app, FlowServices services)
    : app_(app), services_(std::move(services)), state_(updater_state(app)) {}

void UpdateFlow::log(std::string_view message) {
    if (services_.log) services_.log(app_, message);
}

// Sleeps only for what is left: a probe that took 200 ms of its 700 ms is followed by 500 ms, one
// that took 900 ms by none.
void UpdateFlow::sleep_until(runtime::TimePoint deadline) {
    auto left = deadline - services_.clock->now();
    if (left > runtime::Duration::zero()) services_.clock->sleep_for(left);
}

void UpdateFlow::reset_to_idle() {
    update_status(state_, [](UpdateStatus& status) { status = idle_status(); });
}

void UpdateFlow::spawn_update_task() {
    // The hook is kept in the app's state, so it holds the flow weakly and does nothing once the
    // flow is gone. A running task holds it strongly instead. The flow must therefore be owned by
    // a shared_ptr, or shared_from_this throws.
    std::weak_ptr<UpdateFlow> weak = weak_from_this();
    state_.install = [weak](platform::App&, Update update) {
        auto flow = weak.lock();
        if (!flow) return;
        flow->services_.spawn([flow, update = std::move(update)] { flow->run_install_task(update); });
    };
    services_.spawn([flow = shared_from_this()] { flow->run_update_task(); });
}

void UpdateFlow::run_update_task() {
    auto& clock = *services_.clock;
    // 1. The page shows "connecting" first; a page that never loads holds up the start for 3 s at most.
    state_.page_loaded.wait_for(clock, kPageLoadWait);

    // 2-4. The probe, at least 700 ms of "connecting".
    auto t0 = clock.now();
    bool online = true;
    // Without a server or a probe, online stays true and the check itself finds out whether the
    // network answers.
    if (auto server = app_.try_state<server::Server>(); server && services_.probe) online = services_.probe(*server);
    log(std::string("online ") + (online ? "true" : "false") + " (" + elapsed_ms(clock, t0) + " ms)");
    sleep_until(t0 + kStageMinimum);

    // 6-8. The check, at least 700 ms of "checking"; an update found is installed.
    bool installed = false;
    if (online) {
        set_update_stage(state_, stage::checking);
        auto t1 = clock.now();
        auto found = services_.updater->check();
        if (!found)
            log("update check failed: " + found.error() + " (" + elapsed_ms(clock, t1) + " ms)");
        else if (!*found)
            log("no update (" + elapsed_ms(clock, t1) + " ms)");
        else
            log("update " + (*found)->version + " found (" + elapsed_ms(clock, t1) + " ms)");
        sleep_until(t1 + kStageMinimum);
        // Two layers: the outer one is empty when the check failed, the inner one when there is no
        // update. Both cases go on to the main window.
        if (found && *found) {
            install_update(**found, kStartupDownloadLimit);
            installed = true;  // it returned: the failure path has opened the main window
        }
    }

    // 9-10. Nothing to install: the main window.
    if (!installed) {
        set_update_stage(state_, online ? stage::starting : stage::offline);
        clock.sleep_for(kStageMinimum);
        reset_to_idle();
        open_main_window();
    }

    // 11. The hourly re-check.
    while (!stopping_) {
        // The sleep comes first because the start-up check has just run. stopping_ is read again
        // after it, so a stop during the wait prevents one more check.
        clock.sleep_for(kRecheckInterval);
        if (stopping_) break;
        recheck();
    }
}

void UpdateFlow::recheck() {
    auto found = services_.updater->check();
    // A failed check and a check without a result are treated alike: an update recorded earlier
    // stays pending.
    if (!found || !*found) return;
    // Copied before the update is moved into the state, since the status needs the version
    // afterwards.
    std::string version = (*found)->version;
    {
        // The update is stored before the status announces it, so pending is not shown ahead of
        // the update it stands for.
        std::lock_guard guard(state_.pending_mutex);
        state_.pending_update = std::move(**found);
    }
    update_status(state_, [&](UpdateStatus& status) {
        status.version = version;
        status.pending = true;
    });
}

bool UpdateFlow::install_update(const Update& update, std::chrono::milliseconds download_limit) {
    auto& clock = *services_.clock;
    update_status(state_, [&](UpdateStatus& status) {
        // Replaces the whole status, which also clears the pending flag of an earlier re-check.
        status = UpdateStatus{.version = update.version, .stage = stage::downloading, .percent = 0, .pending = false};
    });
    std::uint64_t received = 0;
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        std::optional<std::uint8_t> percent;
        // Without a total, or with a total of 0, the percent stays empty. Otherwise 50 of 200
        // bytes gives 25, and the min keeps 210 of 200 at 100, so the value fits its 8 bits.
        if (total && *total != 0) percent = static_cast<std::uint8_t>(std::min(received, *total) * 100 / *total);
        update_status(state_, [&](UpdateStatus& status) { status.percent = percent; });
    };
    auto on_finished = [&] { set_stage_installing(state_); };

    // Both callbacks refer to locals of this call, so they are valid only until it returns.
    auto package = services_.updater->download(update, download_limit, on_chunk, on_finished);
    // Download and install errors end up in the same value, so both take the one failure path
    // below.
    std::expected<void, std::string> installed;
    if (package)
        installed = services_.updater->install(update, std::move(*package));
    else
        installed = std::unexpected(package.error());
    if (installed) {
        set_stage_restarting(state_);
        clock.sleep_for(kRestartDelay);
        // A new file that the system will not start (its loader missing, say) must not stop the program
        // for good: the old one goes back and starts.
        services_.restart(app_, [this](std::string_view error) {
            auto back = services_.updater->put_back_previous();
            log("update failed: the new program does not start: " + std::string(error) +
                (back ? "; the previous one starts again" : "; " + back.error()));
        });
        return true;
    }
    log("update failed: " + installed.error());
    set_update_stage(state_, stage::failed);
    // Leaves the failed stage on screen for 1.5 s before the status goes back to idle.
    clock.sleep_for(kFailedDelay);
    reset_to_idle();
    open_main_window();
    return false;
}

void UpdateFlow::open_main_window() {
    // Looks for the window before each build, so one that already exists is not built twice. Every
    // failed attempt, the last included, is followed by a 600 ms wait.
    for (int attempt = 1; attempt <= kMainWindowAttempts; ++attempt) {
        if (app_.get_window("main")) break;
        auto built = windows::build_app_window(app_, "main", "/");
        if (built) {
            log("main window opened");
            break;
        }
        log("main window, attempt " + std::to_string(attempt) + ": " + built.error());
        services_.clock->sleep_for(kWindowRetryDelay);
    }
    // The lookup decides, not the result of the last build. The updater window is closed only once
    // the main one exists; until then it can still show the broken stage.
    if (app_.get_window("main")) {
        if (auto updater = app_.get_window("updater")) (void)updater->close();
        return;
    }
    set_update_stage(state_, stage::broken);
    services_.clock->sleep_for(kBrokenDelay);
    services_.exit(app_, 1);
}

void UpdateFlow::run_install_task(const Update& update) {
    (void)open_updater_window(app_);
    std::vector<std::shared_ptr<platform::Window>> hidden;
    for (const auto& label : app_.window_labels()) {
        if (label == "updater") continue;
        auto window = app_.get_window(label);
        // Only windows that were visible and could be hidden are remembered, so a failed install
        // does not bring up one that was hidden before.
        if (window && window->is_visible() && window->hide()) hidden.push_back(std::move(window));
    }
    if (install_update(update, kRequestedDownloadLimit)) return;
    // The install failed and the main window is back: the windows hidden for it come back too.
    for (auto& window : hidden) (void)window->show();
}

}  // namespace tk::updater
