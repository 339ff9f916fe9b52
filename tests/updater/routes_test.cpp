// The update routes of the router: the status the updater page polls and the install the page asks for.
#include <gtest/gtest.h>

#include "context/config.hpp"
#include "server/router.hpp"
#include "support/test_app.hpp"
#include "updater/state.hpp"

namespace tk::updater {

namespace {

base::Response call(platform::App& app, gateway::Server& server, std::string method, std::string path) {
    base::Request request;
    request.method = std::move(method);
    request.uri = "tk://localhost/api/" + path;
    return server::route_request(app, server, request);
}

TEST(UpdateRoutes, BeforeTheStateIsRegisteredTheStatusIsTheInitialRecord) {
    auto test = test::TestApp::bare();
    gateway::Server server;
    auto status = call(test->app(), server, "GET", "desktop/update/status");
    EXPECT_EQ(status.status, 200);
    // The body is compared as text, so the order of the keys counts too, and an unset version or
    // percent must appear as null instead of being left out.
    EXPECT_EQ(status.body, R"({"current_version":")" + std::string(context::config().version) +
                               R"(","pending":false,"percent":null,"stage":"","version":null})");
    EXPECT_FALSE(std::string(context::config().version).empty());
    auto install = call(test->app(), server, "POST", "desktop/update/install");
    EXPECT_EQ(install.status, 200);
    EXPECT_EQ(install.body, R"({"ok":true})");
}

TEST(UpdateRoutes, StatusReadsTheStateAndInstallTakesThePendingUpdateOnce) {
    auto test = test::TestApp::build();
    auto& state = updater_state(test->app());
    std::vector<std::string> installs;
    state.install = [&](platform::App&, Update update) { installs.push_back(update.version); };
    update_status(state, [](UpdateStatus& status) {
        status = UpdateStatus{.version = "1.8.0", .stage = stage::downloading, .percent = 42, .pending = false};
    });
    auto status = test->request({"GET", "tk://localhost/api/desktop/update/status", {}, {}});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"current_version":")" + std::string(context::config().version) +
                               R"(","pending":false,"percent":42,"stage":"downloading","version":"1.8.0"})");
    EXPECT_EQ(status.headers.get("Content-Type"), "application/json");

    auto install = [&] { return test->request({"POST", "tk://localhost/api/desktop/update/install", {}, {}}); };
    EXPECT_EQ(install().body, R"({"ok":true})");  // nothing pending: nothing happens
    EXPECT_TRUE(installs.empty());
    {
        // The block gives the mutex back before the next request; a handler that took it on this
        // thread while the test still held it could not go on.
        std::lock_guard guard(state.pending_mutex);
        state.pending_update = Update{.version = "1.9.0"};
    }
    EXPECT_EQ(install().body, R"({"ok":true})");
    // The second reply equals the first, so the body does not tell whether an install started.
    // Only the list below shows that the pending update was taken once.
    EXPECT_EQ(install().body, R"({"ok":true})");
    EXPECT_EQ(installs, std::vector<std::string>{"1.9.0"});
    // Each path answers one method; the other one gets 404, not 405.
    EXPECT_EQ(test->request({"GET", "tk://localhost/api/desktop/update/install", {}, {}}).status, 404);
    EXPECT_EQ(test->request({"POST", "tk://localhost/api/desktop/update/status", {}, {}}).status, 404);
}

}  // namespace

}  // namespace tk::updater
