#include "app/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

#include "base/time.hpp"
#include "server/session.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"
#include "windows/app_window.hpp"

namespace tk::app {

// A set-up step that fails (here: the main window cannot be built) stops the program before any window is
// shown, with the message and the step's error.
TEST(RunDeathTest, ASetupFailureStopsWithTheStartMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir root;
    auto start = [&] {
        auto backend = std::make_unique<platform::headless::HeadlessBackend>();
        backend->fail_window_creation(true);
        run(platform::Services{std::move(backend), std::make_shared<platform::MemoryKeychain>(),
                               std::make_shared<platform::RecordingOpener>(),
                               platform::AppPaths::under(root.path(), "id")});
    };
    EXPECT_DEATH(start(), "^Tandeko could not start: the window could not be created\n$");
}

// The router's state is registered before the first window exists; a request without it is a broken build.
TEST(RunDeathTest, ARequestWithoutTheRoutersStateStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto serve = [] {
        auto test = test::TestApp::bare();
        serve_scheme_request(test->app(), {"GET", "tk://localhost/api/desktop/session", {}, {}},
                             [](base::Response) {});
    };
    EXPECT_DEATH(serve(), "state not managed");
}

TEST(ContextThread, RunsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    run_on_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, BuildsTheConfiguredContext) {
    auto context = build_context_on_thread();
    ASSERT_NE(context.config, nullptr);
    EXPECT_EQ(context.config->version, "1.7.0");
    EXPECT_EQ(context.package_version.major, 1u);
    EXPECT_EQ(context.package_version.minor, 7u);
    EXPECT_EQ(context.config->identifier.size(), 31u);
    EXPECT_EQ(context.default_icon.size(), 4096u);
}

TEST(Run, RegistersThePluginsInTheirOrder) {
    auto test = test::TestApp::build();
    EXPECT_EQ(test->app().plugin_names(),
              (std::vector<std::string>{"single-instance", "window-state", "opener", "dialog", "updater"}));
}

TEST(IsMainWindow, OnlyTheExactLabel) {
    EXPECT_TRUE(is_main_window("main"));
    for (const char* label : {"Main", "main ", "updater", "page-main", ""}) EXPECT_FALSE(is_main_window(label));
}

class SecondInstance : public ::testing::Test {
protected:
    void SetUp() override { test_ = test::TestApp::bare(); }
    std::shared_ptr<platform::headless::HeadlessWindow> open(const std::string& label) {
        platform::WindowOptions options;
        options.label = label;
        options.url = "tk://localhost/";
        EXPECT_TRUE(test_->app().build_window(options));
        return test_->window(label);
    }
    std::unique_ptr<test::TestApp> test_;
};

TEST_F(SecondInstance, UpdaterAloneIsBroughtForward) {
    auto updater = open("updater");
    on_second_instance(test_->app(), {}, "/");
    EXPECT_EQ(updater->calls(), (std::vector<std::string>{"unminimize", "focus"}));
}

TEST_F(SecondInstance, MainWinsOverUpdaterAndIsNeverShown) {
    auto updater = open("updater");
    auto main = open("main");
    main->minimize();
    ASSERT_TRUE(main->hide());
    on_second_instance(test_->app(), {"--x"}, "/tmp");
    EXPECT_EQ(main->calls(), (std::vector<std::string>{"hide", "unminimize", "focus"}));
    EXPECT_FALSE(main->is_minimized());
    EXPECT_FALSE(main->is_visible());
    EXPECT_TRUE(updater->calls().empty());
}

TEST_F(SecondInstance, NoWindowNothingHappens) {
    auto page = open("page-1");
    on_second_instance(test_->app(), {}, "/");
    EXPECT_TRUE(page->calls().empty());
}

TEST(SchemeRequests, AreAnsweredIndependently) {
    auto test = test::TestApp::build();
    // The service answers each relayed read with its own target, so a crossed answer shows.
    test::FakeUpstream fake;
    fake.on([](const test::ReceivedRequest& r) {
        return test::FakeReply::json(200, nlohmann::json{{"target", r.target}}.dump());
    });
    test->use_upstream(fake.base());
    server::store_tokens(test->server().session, {"h.e30.sig", "r1", base::now_secs() + 3600, true});
    // Many requests at once, each on its own task; every one gets exactly its own answer.
    std::vector<std::future<base::Response>> replies;
    for (int i = 0; i < 16; ++i)
        replies.push_back(std::async(std::launch::async, [&test, i] {
            return test->request({"GET", "tk://localhost/api/backend/me?n=" + std::to_string(i), {}, {}});
        }));
    for (int i = 0; i < 16; ++i) {
        auto reply = replies[i].get();
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_EQ(reply.body, nlohmann::json({{"target", "/me?n=" + std::to_string(i)}}).dump()) << i;
    }
}

// Each request of the page is its own task: one that waits (here on the session lock, as a slow upstream
// call would) does not hold up another, and is answered once it can go on.
TEST(SchemeRequests, ASlowRequestDoesNotHoldUpAFastOne) {
    auto test = test::TestApp::build();
    std::unique_lock stall(test->server().session.tokens_lock);
    auto slow = std::async(std::launch::async, [&] {
        return test->request({"GET", "tk://localhost/api/desktop/session", {}, {}});
    });
    auto fast = test->request({"GET", "tk://localhost/api/desktop/no-such-route", {}, {}});
    EXPECT_EQ(fast.status, 404);
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stall.unlock();
    auto answer = slow.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"signed_in":false})");
}

}  // namespace tk::app
