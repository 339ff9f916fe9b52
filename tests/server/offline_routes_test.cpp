/*
 * Checks the desktop offline routes (status, outbox listing and the set-aside notice) by sending
 * requests through a whole test app and reading its store. The fixture seeds three outbox rows for
 * two users, and the session decides which of them a reply counts or lists. Requests and direct
 * reads share one database connection, so a test takes conn_mutex only around its own reads and
 * not while sending.
 */
#include "server/offline_routes.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "gateway/session.hpp"
#include "offline/outbox.hpp"
#include "support/test_app.hpp"

namespace tk::server {

namespace {

// The user name goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string access_for(std::string_view user) {
    return "h." + base::base64url_encode(std::string(R"({"sub":")") + std::string(user) + R"("})") + ".sig";
}

class OfflineRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::TestApp::build();
        ASSERT_TRUE(store().conn);
        std::lock_guard guard(store().conn_mutex);
        int n = 0;
        // The rows become ref-1 (u1, pending), ref-2 (u1, failed) and ref-3 (u2, pending). Each is
        // inserted first and then given its status by an update.
        for (auto [user, status] : {std::pair{"u1", "pending"}, {"u1", "failed"}, {"u2", "pending"}}) {
            offline::NewOutboxRow row;
            row.company = "7";
            row.user_id = user;
            row.kind = "invoice";
            row.path = "companies/7/invoices";
            row.body = "{}";
            row.ref = "ref-" + std::to_string(++n);
            row.seq = n;
            row.captured_at = "2026-01-31T09:05:07Z";
            auto id = offline::insert_outbox_row(*store().conn, row);
            ASSERT_TRUE(id);
            offline::Statement update(*store().conn, "UPDATE outbox SET status = ?1 WHERE id = ?2");
            update.bind(1, status).bind(2, *id);
            ASSERT_TRUE(update.run());
        }
        offline::kv_set(*store().conn, "set_aside", "offline-unreadable-5.db");
    }
    offline::OfflineStore& store() { return test_->server().offline_store; }
    void sign_in(std::string_view user) { store_tokens(test_->server().session, {access_for(user), "r", 4'000'000'000, true}); }
    base::Response send(std::string method, std::string path) {
        return test_->request({std::move(method), "tk://localhost/api/desktop/offline/" + path, {}, {}});
    }
    // For replies that must succeed: it checks status and content type before parsing, so a wrong
    // reply is reported as such.
    nlohmann::json body_of(const base::Response& reply) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
        return nlohmann::json::parse(reply.body);
    }
    std::unique_ptr<test::TestApp> test_;
};

}  // namespace

// For u1 the seed gives one pending, one failed and one pending of others. Signed out, nobody's
// rows count as one's own, so others_pending becomes 2; the failed row is not in that number.
TEST_F(OfflineRoutes, StatusActsForTheSignedInUser) {
    sign_in("u1");
    EXPECT_EQ(send("GET", "status").body,
              R"({"available":true,"error":"","failed":1,"held":0,"last_sync":null,"online":true,)"
              R"("others_pending":1,"pending":1,"set_aside":"offline-unreadable-5.db"})");
    clear_session(test_->server().session);
    auto signed_out = body_of(send("GET", "status"));
    EXPECT_EQ(signed_out["pending"], 0);
    EXPECT_EQ(signed_out["failed"], 0);
    EXPECT_EQ(signed_out["others_pending"], 2);
}

TEST_F(OfflineRoutes, TheOutboxListsOnlyTheUsersRows) {
    sign_in("u2");
    auto data = body_of(send("GET", "outbox"))["data"];
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["reference"], "ref-3");
    // The listing leaves out the stored request body.
    EXPECT_FALSE(data[0].contains("body"));
    clear_session(test_->server().session);
    EXPECT_EQ(send("GET", "outbox").body, R"({"data":[]})");
}

TEST_F(OfflineRoutes, SetAsideSeenClearsTheNoticeAndAnswersTheStatus) {
    sign_in("u1");
    auto status = body_of(send("POST", "set-aside/seen"));
    EXPECT_EQ(status["set_aside"], "");
    EXPECT_EQ(status["pending"], 1);
    std::lock_guard guard(store().conn_mutex);
    // The notice is kept as an empty string, not removed: a missing key would read as no value.
    EXPECT_EQ(offline::kv_get(*store().conn, "set_aside"), "");
}

// A GET of set-aside/seen must not clear the notice, so the stored name is read again after the
// 404s.
TEST_F(OfflineRoutes, OtherMethodsAreNotRoutes) {
    for (auto [method, path] : {std::pair{"POST", "status"}, {"POST", "outbox"}, {"GET", "set-aside/seen"}}) {
        EXPECT_EQ(send(method, path).status, 404) << method << " " << path;
    }
    std::lock_guard guard(store().conn_mutex);
    EXPECT_EQ(offline::kv_get(*store().conn, "set_aside"), "offline-unreadable-5.db");
}

// With the connection gone, both routes still answer 200 and status reports available as false, so
// the page can read the state instead of handling an error.
TEST(OfflineRoutesWithoutStore, StillAnswer200) {
    auto test = test::TestApp::build();
    {
        std::lock_guard guard(test->server().offline_store.conn_mutex);
        test->server().offline_store.conn.reset();
    }
    auto reply = test->request({"GET", "tk://localhost/api/desktop/offline/status", {}, {}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["available"], false);
    reply = test->request({"POST", "tk://localhost/api/desktop/offline/set-aside/seen", {}, {}});
    EXPECT_EQ(reply.status, 200);
}

}  // namespace tk::server
