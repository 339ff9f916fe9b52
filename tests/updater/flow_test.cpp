// The update flow on a clock that jumps over every wait: each wait is written down with the stage shown
// during it, each start-up log line with the time it was written, so a test reads the whole run.
#include "updater/flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "server/server.hpp"
#include "support/test_app.hpp"
#include "updater/window.hpp"
#include "windows/app_window.hpp"

namespace tk::updater {

namespace {

using namespace std::chrono_literals;

// A steppable clock that steps itself: a sleep moves it by its duration at once, a wait to its deadline,
// or to the moment the test's signal comes when that is earlier.
class SteppedClock final : public runtime::Clock {
public:
    // Called before the time moves, so what it records carries the start of the wait.
    std::function<void(runtime::Duration)> on_sleep;
    std::optional<runtime::Duration> signal_after;  // the next wait is signalled after this long
    std::function<void()> signal;

    runtime::TimePoint now() const override {
        std::lock_guard guard(mutex_);
        return now_;
    }
    void advance(runtime::Duration d) {
        std::lock_guard guard(mutex_);
        now_ += d;
    }
    // The callback runs without the clock's mutex, since it may read `now()`, which takes it.
    void sleep_for(runtime::Duration d) override {
        if (on_sleep) on_sleep(d);
        advance(d);
    }
    // Follows the contract of a real timed wait: a predicate that already holds costs no time, and
    // the result is the predicate at the end. With a signal due after 300 ms and a deadline 3 s
    // away, the time moves by 300 ms and `on_sleep` is not called. Otherwise the rest up to the
    // deadline is reported as one sleep.
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, runtime::TimePoint deadline,
                    const std::function<bool()>& pred) override {
        if (pred()) return true;
        if (signal_after && now() + *signal_after < deadline) {
            // The exchange empties `signal_after`, so the signal serves one wait and later ones
            // run to their deadline.
            advance(*std::exchange(signal_after, std::nullopt));
            // The caller's lock is let go as a real wait would do, so that the signalling code can
            // take that mutex, and is held again before the predicate is read.
            lock.unlock();
            signal();
            lock.lock();
            return pred();
        }
        if (on_sleep) on_sleep(deadline - now());
        advance(deadline - now());
        return pred();
    }

private:
    mutable std::mutex mutex_;
    // The clock does not start at zero, so the events are timed from the fixture's `start`.
    runtime::TimePoint now_{std::chrono::hours(1)};
};

// Cuts off fractions of a millisecond.
long long ms(runtime::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Stands in for the self-updater: each step takes the time the test gives it on the clock.
class FakeUpdater final : public UpdaterApi {
public:
    explicit FakeUpdater(SteppedClock& clock) : clock_(clock) {}

    // The result stays as set, so the start-up check and the hourly ones get the same answer until
    // a test changes it.
    std::expected<std::optional<Update>, std::string> check() override {
        ++checks;
        clock_.advance(check_time);
        return check_result;
    }
    // Plays the chunks through the flow's callback and reads the shared status after each, as the
    // page would. Neither the limit nor the download takes time on the clock: the limit is only
    // noted, and a test that wants a timeout sets the error text itself.
    std::expected<PackageFile, std::string> download(const Update&, std::chrono::milliseconds time_limit,
                                                     const ChunkFn& on_chunk,
                                                     const std::function<void()>& on_finished) override {
        limits.push_back(time_limit);
        stages.push_back(read_update_status(*state).stage);
        for (auto size : chunks) {
            on_chunk(size, total);
            auto percent = read_update_status(*state).percent;
            percents.push_back(percent ? std::optional<int>(*percent) : std::nullopt);
        }
        // Checked after the chunks, so a failing download may still have shown progress.
        // `on_finished` is skipped then, and the end stage is not noted.
        if (!download_error.empty()) return std::unexpected(download_error);
        on_finished();
        stages.push_back(read_update_status(*state).stage);
        return PackageFile();
    }
    std::expected<void, std::string> install(const Update&, PackageFile) override {
        ++installs;
        if (!install_error.empty()) return std::unexpected(install_error);
        return {};
    }
    std::expected<void, std::string> put_back_previous() override {
        ++put_backs;
        return {};
    }

    // Shows up in the logs as "(120 ms)" and in the times after each check.
    runtime::Duration check_time = 120ms;
    std::expected<std::optional<Update>, std::string> check_result = std::optional<Update>();
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    // Empty means that the step succeeds.
    std::string download_error, install_error;
    int checks = 0, installs = 0, put_backs = 0;
    std::vector<std::chrono::milliseconds> limits;  // of each download
    // What the page would read: the percent after each chunk, the stage at the start and the end.
    State* state = nullptr;
    std::vector<std::optional<int>> percents;
    std::vector<std::string_view> stages;

private:
    SteppedClock& clock_;
};

class FlowTest : public ::testing::Test {
protected:
    // Builds the flow with each outside effect replaced by a recorder. Restart and exit return
    // here, so the flow's code after them runs on and its events are seen as well.
    FlowTest() : test(test::TestApp::bare()), updater(std::make_shared<FakeUpdater>(clock)) {
        // The state has to be registered before `state()` can hand out its address in the next
        // line.
        app().manage(std::make_shared<State>());
        updater->state = &state();
        start = clock.now();
        clock.on_sleep = [this](runtime::Duration d) {
            record("sleep " + std::to_string(ms(d)) + " " + std::string(read_update_status(state()).stage));
            // The hourly loop: one round, then the end.
            if (d == kRecheckInterval && hours++ >= rounds) flow->stop();
        };
        clock.signal = [this] { state().page_loaded.notify(); };
        flow = std::make_shared<UpdateFlow>(
            app(), FlowServices{
                       .updater = updater,
                       .probe =
                           [this](server::Server&) {
                               // Noted before the clock moves, so the event has the time at which
                               // the probe began.
                               record("probe");
                               clock.advance(probe_time);
                               return online;
                           },
                       .log = [this](platform::App&, std::string_view line) { record("log " + std::string(line)); },
                       .clock = &clock,
                       .spawn = [this](std::function<void()> task) { spawned.push_back(std::move(task)); },
                       .restart =
                           [this](platform::App&, const std::function<void(std::string_view)>& on_exec_failure) {
                               record("restart");
                               // A restart that works is just recorded. With `exec_error` set, the
                               // flow learns of the failure inside this call.
                               if (!exec_error.empty()) on_exec_failure(exec_error);
                           },
                       .exit = [this](platform::App&, int code) { record("exit " + std::to_string(code)); },
                   });
    }

    platform::App& app() { return test->app(); }
    State& state() { return updater_state(app()); }
    // Writes "@" with the milliseconds since `start`, then the event. The clock's mutex must not
    // be held by the caller, as `now()` takes it.
    void record(std::string event) {
        std::lock_guard guard(mutex);
        events.push_back("@" + std::to_string(ms(clock.now() - start)) + " " + std::move(event));
    }
    // As the set-up step leaves it: the updater window open, "connecting", the router's state registered.
    void set_up_like_the_program() {
        // With a server registered the flow calls the probe; a test below leaves it out.
        app().manage(std::make_shared<server::Server>());
        // An ASSERT leaves this helper only, so the test body would still go on after a failure
        // here.
        ASSERT_TRUE(open_updater_window(app()));
        set_stage_connecting(state());
    }
    // The last window built with the label, also when it has been closed since.
    std::shared_ptr<platform::headless::HeadlessWindow> window(const char* label) {
        // Searched from the newest, because closed windows stay in the list. A null result means
        // that no window with this label was built.
        auto created = test->backend().created();
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            if ((*it)->label() == label) return *it;
        return nullptr;
    }

    // Declared before the updater and the flow, which refer to it, so it outlives both.
    SteppedClock clock;
    std::unique_ptr<test::TestApp> test;
    std::shared_ptr<FakeUpdater> updater;
    std::shared_ptr<UpdateFlow> flow;
    // Tasks wait here until a test runs them, so nothing runs on another thread.
    std::vector<std::function<void()>> spawned;
    std::mutex mutex;
    std::vector<std::string> events;
    runtime::TimePoint start;
    runtime::Duration probe_time = 50ms;
    bool online = true;
    int hours = 0, rounds = 1;
    std::string exec_error;  // the restart's executable does not start with this error
};

// The flow tests compare the version alone; address and signature are fixed fillers.
Update update(std::string version) { return Update{.version = std::move(version), .url = "https://x/p", .signature = "s"}; }

// Connecting and checking are shown for at least 700 ms each, and starting for 700 ms. Connecting
// counts from the page load at 300, so the probe's 50 ms leave 650 to wait until 1000. The check's
// 120 ms leave 580 until 1700, and the window opens at 2400. The hourly check takes 120 ms too,
// hence 3602520, and writes no log line.
TEST_F(FlowTest, OnlineWithoutAnUpdateTheMainWindowOpensAfterTheMinimumTimes) {
    set_up_like_the_program();
    clock.signal_after = 300ms;  // the page loads in 300 ms: the probe starts then
    flow->run_update_task();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@300 probe",
                          "@350 log online true (50 ms)",
                          "@350 sleep 650 connecting",
                          "@1120 log no update (120 ms)",
                          "@1120 sleep 580 checking",
                          "@1700 sleep 700 starting",
                          "@2400 log main window opened",
                          "@2400 sleep 3600000 idle",
                          "@3602520 sleep 3600000 idle",
                      }));
    EXPECT_EQ(updater->checks, 2);  // the start and one hourly round
    ASSERT_TRUE(window("main"));
    EXPECT_TRUE(window("updater")->is_closed());
    EXPECT_EQ(read_update_status(state()), idle_status());
}

// The wait for the page ends after 3 s, and connecting counts from there: 3000 + 50 + 650 = 3700.
// Offline is then shown for 700 ms in place of checking and starting.
TEST_F(FlowTest, OfflineThereIsNoCheckAndTheMainWindowOpensAfterOfflineIsShown) {
    set_up_like_the_program();
    online = false;
    rounds = 0;  // end before the first re-check
    flow->run_update_task();
    // The page never loads: the probe starts after 3 s.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 sleep 3000 connecting",
                          "@3000 probe",
                          "@3050 log online false (50 ms)",
                          "@3050 sleep 650 connecting",
                          "@3700 sleep 700 offline",
                          "@4400 log main window opened",
                          "@4400 sleep 3600000 idle",
                      }));
    EXPECT_EQ(updater->checks, 0);
}

// Time already spent counts towards the minimum: 900 ms and 1200 ms are both above 700, so no
// sleep follows the probe or the check. A failed check is logged and the start goes on as if there
// were no update.
TEST_F(FlowTest, ASlowProbeAndAFailedCheckAreNotHeldLonger) {
    set_up_like_the_program();
    state().page_loaded.notify();  // loaded before the task waits: the signal is kept
    probe_time = 900ms;
    updater->check_time = 1200ms;
    updater->check_result = std::unexpected(std::string("the update manifest answered with status 500"));
    rounds = 0;
    flow->run_update_task();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 probe",
                          "@900 log online true (900 ms)",
                          "@2100 log update check failed: the update manifest answered with status 500 (1200 ms)",
                          "@2100 sleep 700 starting",
                          "@2800 log main window opened",
                          "@2800 sleep 3600000 idle",
                      }));
}

// No probe is recorded and no time passes, yet the update check still runs.
TEST_F(FlowTest, WithoutTheRoutersStateTheFlowCountsAsOnline) {
    ASSERT_TRUE(open_updater_window(app()));
    state().page_loaded.notify();
    rounds = 0;
    flow->run_update_task();
    EXPECT_EQ(events.front(), "@0 log online true (0 ms)");
    EXPECT_EQ(updater->checks, 1);
}

// The check still gets its 700 ms before the download begins at 1400. Restarting is shown for 600
// ms, and no main window is built on this path.
TEST_F(FlowTest, AnUpdateFoundAtStartIsDownloadedInstalledAndRestarted) {
    set_up_like_the_program();
    state().page_loaded.notify();
    updater->check_result = std::optional<Update>(update("1.8.0"));
    updater->chunks = {300, 300, 300, 100};
    updater->total = 1000;
    // The recorded restart returns, so the flow reaches the hourly wait, which ends the run at
    // once.
    rounds = 0;
    flow->run_update_task();
    EXPECT_EQ(updater->percents, (std::vector<std::optional<int>>{30, 60, 90, 100}));
    EXPECT_EQ(updater->stages, (std::vector<std::string_view>{stage::downloading, stage::installing}));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 probe",
                          "@50 log online true (50 ms)",
                          "@50 sleep 650 connecting",
                          "@820 log update 1.8.0 found (120 ms)",
                          "@820 sleep 580 checking",
                          "@1400 sleep 600 restarting",
                          "@2000 restart",
                          "@2000 sleep 3600000 restarting",
                      }));
    EXPECT_EQ(read_update_status(state()).version, "1.8.0");
    EXPECT_FALSE(window("main"));
    EXPECT_EQ(updater->limits, std::vector<std::chrono::milliseconds>{kStartupDownloadLimit});
    EXPECT_EQ(updater->put_backs, 0);
}

// The download fails at 1400, the failure is shown for 1500 ms, and the main window opens at 2900
// with the old program still running.
TEST_F(FlowTest, AStartUpDownloadPastItsLimitOpensTheMainWindowAndTheHourlyCheckOffersItLater) {
    set_up_like_the_program();
    state().page_loaded.notify();
    updater->check_result = std::optional<Update>(update("1.8.0"));
    updater->download_error = "the update download did not end within 120 s";
    rounds = 1;
    flow->run_update_task();
    EXPECT_EQ(updater->limits, std::vector<std::chrono::milliseconds>{kStartupDownloadLimit});
    // This limit bounds how long a slow download can keep the main window from opening.
    EXPECT_LE(kStartupDownloadLimit, std::chrono::minutes(2));
    auto has = [&](const std::string& event) { return std::ranges::find(events, event) != events.end(); };
    EXPECT_TRUE(has("@1400 log update failed: the update download did not end within 120 s"));
    EXPECT_TRUE(has("@1400 sleep 1500 failed"));
    EXPECT_TRUE(has("@2900 log main window opened"));
    ASSERT_TRUE(window("main"));
    // The hourly round found it again: pending, offered by the page, nothing downloaded.
    auto status = read_update_status(state());
    EXPECT_EQ(update_status_json(status).dump(), R"({"pending":true,"percent":null,"stage":"idle","version":"1.8.0"})");
    // Still the one download from the start: the hourly round records the update without fetching
    // it.
    EXPECT_EQ(updater->limits.size(), 1u);
}

// The install itself has succeeded here, so the previous program has to be put back before it can
// run again. No main window is opened on this path.
TEST_F(FlowTest, ANewProgramThatCannotBeStartedIsReplacedByThePreviousOne) {
    set_up_like_the_program();
    exec_error = "Exec format error";
    flow->install_update(update("1.8.0"), kStartupDownloadLimit);
    EXPECT_EQ(updater->put_backs, 1);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 sleep 600 restarting",
                          "@600 restart",
                          "@600 log update failed: the new program does not start: Exec format error; the previous one "
                          "starts again",
                      }));
}

// The percent comes from the sum of the chunks, rounded down: 999 of 1000 gives 99, and 1400 of
// 1000 is held at 100. A missing length or a length of zero gives no percent, which also avoids a
// division by zero. The sum starts anew with each install.
TEST_F(FlowTest, PercentFromChunkSizesAndNoneWithoutALength) {
    struct Case {
        std::vector<std::size_t> chunks;
        std::optional<std::uint64_t> total;
        std::vector<std::optional<int>> percents;
    } cases[] = {
        {{300, 300, 300, 100}, 1000, {30, 60, 90, 100}},
        {{999, 1}, 1000, {99, 100}},  // 100 only at the end
        {{300, 300}, std::nullopt, {std::nullopt, std::nullopt}},
        {{300}, 0, {std::nullopt}},
        {{700, 700}, 1000, {70, 100}},  // more than announced stays at 100
    };
    // Makes each case end after its download, before the restart.
    updater->install_error = "stop after the download";
    for (const auto& c : cases) {
        updater->chunks = c.chunks;
        updater->total = c.total;
        // The fake appends, so the values of the case before are dropped first.
        updater->percents.clear();
        flow->install_update(update("1.8.0"), kStartupDownloadLimit);
        EXPECT_EQ(updater->percents, c.percents);
    }
}

// The failure stage lasts 1500 ms, then the status returns to idle, so no "failed" is left once
// the main window is there.
TEST_F(FlowTest, AFailedInstallIsLoggedShownAsFailedAndTheMainWindowOpens) {
    set_up_like_the_program();
    updater->install_error = "the update signature does not match the package";
    flow->install_update(update("1.8.0"), kStartupDownloadLimit);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 log update failed: the update signature does not match the package",
                          "@0 sleep 1500 failed",
                          "@1500 log main window opened",
                      }));
    EXPECT_EQ(read_update_status(state()), idle_status());
    EXPECT_TRUE(window("updater")->is_closed());
    EXPECT_TRUE(window("main")->is_visible());
}

// A 600 ms pause follows each of the three attempts, the last included, which gives 1800; "broken"
// is then shown for 4000 ms until the exit at 5800. The stage in the first sleeps is empty because
// this test sets none.
TEST_F(FlowTest, ThreeFailedWindowBuildsEndTheProgramWithStatusOne) {
    test->backend().fail_window_creation(true);
    flow->open_main_window();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "@0 log main window, attempt 1: the window could not be created",
                          "@0 sleep 600 ",
                          "@600 log main window, attempt 2: the window could not be created",
                          "@600 sleep 600 ",
                          "@1200 log main window, attempt 3: the window could not be created",
                          "@1200 sleep 600 ",
                          "@1800 sleep 4000 broken",
                          "@5800 exit 1",
                      }));
}

// An open main window is not built a second time, but the updater window is closed all the same.
TEST_F(FlowTest, AnExistingMainWindowIsKeptAndTheUpdaterWindowCloses) {
    set_up_like_the_program();
    ASSERT_TRUE(windows::build_app_window(app(), "main", "/"));
    flow->open_main_window();
    EXPECT_TRUE(events.empty());  // no "main window opened"
    EXPECT_TRUE(window("updater")->is_closed());
    EXPECT_FALSE(window("main")->is_closed());
}

TEST_F(FlowTest, TheHourlyCheckOnlyRecordsAPendingUpdate) {
    set_up_like_the_program();
    state().page_loaded.notify();
    rounds = 2;
    int round = 0;
    // Replaces the fixture's callback, so nothing is recorded and this one has to stop the flow
    // itself. The start-up check runs before the first hourly sleep and still finds no update, so
    // the main window opens first.
    clock.on_sleep = [&](runtime::Duration d) {
        if (d != kRecheckInterval) return;
        // The first round finds 1.8.0, the second 1.9.0, which replaces it.
        updater->check_result = std::optional<Update>(update(++round == 1 ? "1.8.0" : "1.9.0"));
        // Rounds one and two run their checks; at the third hourly sleep 3 > 2 stops the flow.
        if (round > rounds) flow->stop();
    };
    flow->run_update_task();
    EXPECT_EQ(updater->installs, 0);
    auto status = read_update_status(state());
    EXPECT_EQ(update_status_json(status).dump(), R"({"pending":true,"percent":null,"stage":"idle","version":"1.9.0"})");
    // The pending update has its own mutex, apart from the status that the page reads.
    std::lock_guard guard(state().pending_mutex);
    ASSERT_TRUE(state().pending_update);
    EXPECT_EQ(state().pending_update->version, "1.9.0");
}

// The status keeps its initial value, and a failed re-check leaves no pending update or failure
// stage behind.
TEST_F(FlowTest, AFailedCheckOrNoUpdateChangesNothingInTheHourlyRound) {
    updater->check_result = std::unexpected(std::string("offline"));
    flow->recheck();
    updater->check_result = std::optional<Update>();
    flow->recheck();
    EXPECT_EQ(read_update_status(state()), UpdateStatus{});
    std::lock_guard guard(state().pending_mutex);
    EXPECT_FALSE(state().pending_update);
}

TEST_F(FlowTest, AnInstallOnRequestTakesThePendingUpdateOnceAndHidesTheOtherWindows) {
    ASSERT_TRUE(windows::build_app_window(app(), "main", "/"));
    // `start_update_install` is given the app alone, yet its task arrives in this fixture's
    // `spawned`, so the flow is started first and its own task dropped.
    flow->spawn_update_task();
    spawned.clear();  // the start-up task is not run here
    {
        std::lock_guard guard(state().pending_mutex);
        state().pending_update = update("1.8.0");
    }
    // The update is set in two places, as the hourly check leaves it: the object to install above
    // and what the page shows here.
    update_status(state(), [](UpdateStatus& s) {
        s = idle_status();
        s.version = "1.8.0";
        s.pending = true;
    });
    start_update_install(app());
    // The first request takes the pending update out, so a double click cannot start two installs.
    start_update_install(app());  // a second request finds nothing pending
    // Ends the test here if the list is empty, since `front()` below needs an element.
    ASSERT_EQ(spawned.size(), 1u);

    updater->chunks = {10};
    updater->total = 10;
    spawned.front()();
    EXPECT_EQ(updater->limits, std::vector<std::chrono::milliseconds>{kRequestedDownloadLimit});
    EXPECT_EQ(events, (std::vector<std::string>{"@0 sleep 600 restarting", "@600 restart"}));
    // Hidden and not shown again, because the install went through to the restart.
    EXPECT_EQ(window("main")->calls(), std::vector<std::string>{"hide"});
    ASSERT_TRUE(window("updater"));
    auto status = read_update_status(state());
    EXPECT_EQ(status.version, "1.8.0");
    EXPECT_FALSE(status.pending);
    EXPECT_EQ(status.percent, 100);
}

// The flow shows again just the windows it hid itself: main was visible and comes back, page-1 was
// hidden by the test and stays so. The updater window, which no set-up opened here, was built by
// the task and is closed at the end.
TEST_F(FlowTest, WindowsHiddenForAnInstallThatFailsAreShownAgain) {
    ASSERT_TRUE(windows::build_app_window(app(), "main", "/"));
    ASSERT_TRUE(windows::build_app_window(app(), "page-1", "/x"));
    ASSERT_TRUE(window("page-1")->hide());  // hidden before: stays hidden
    updater->download_error = "the update download answered with status 404";
    flow->run_install_task(update("1.8.0"));
    EXPECT_EQ(window("main")->calls(), (std::vector<std::string>{"hide", "show"}));
    EXPECT_TRUE(window("main")->is_visible());
    EXPECT_FALSE(window("page-1")->is_visible());
    EXPECT_TRUE(window("updater")->is_closed());
    EXPECT_EQ(events.front(), "@0 log update failed: the update download answered with status 404");
}

// No task is spawned and the status stays as it was, so a request without an update shows no
// progress.
TEST_F(FlowTest, AnInstallRequestWithNothingPendingChangesNothing) {
    flow->spawn_update_task();
    spawned.clear();
    start_update_install(app());
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(read_update_status(state()), UpdateStatus{});
}

TEST(UpdaterWindow, IsSmallHiddenTransparentUndecoratedAndCentred) {
    auto test = test::TestApp::bare();
    test->app().manage(std::make_shared<State>());
    ASSERT_TRUE(open_updater_window(test->app()));
    // The second call succeeds without building another window, as the count below shows.
    ASSERT_TRUE(open_updater_window(test->app()));  // a second call finds it
    EXPECT_EQ(test->backend().created().size(), 1u);
    auto window = test->window("updater");
    const auto& options = window->options();
    EXPECT_EQ(options.url, "tk://localhost/_updater");
    EXPECT_EQ(options.title, "Tandeko");
    EXPECT_EQ(options.inner_size, (platform::Size{272, 282}));
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.minimizable);
    EXPECT_FALSE(options.maximizable);
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.transparent);
    EXPECT_FALSE(options.decorations);
    EXPECT_FALSE(options.shadow);
    EXPECT_TRUE(options.center);
    EXPECT_FALSE(options.background);  // none of the common look
    EXPECT_FALSE(options.title_hidden);
    EXPECT_FALSE(window->is_visible());

    // Shown, focused and the page-loaded signal given when its page has loaded, not when it starts.
    auto& state = updater_state(test->app());
    // Calls the hook by hand with the start of a page load, which must leave the window hidden:
    // showing it now would put an empty window on the screen.
    window->options().hooks.on_page_load(*window, {platform::PageLoadEvent::Stage::started, options.url});
    EXPECT_TRUE(window->calls().empty());
    window->load(options.url);
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"show", "focus"}));
    // A limit of zero on the real clock does not wait, so this passes only if the load has already
    // given the signal.
    EXPECT_TRUE(state.page_loaded.wait_for(runtime::system_clock(), 0ms));
}

}  // namespace

}  // namespace tk::updater
