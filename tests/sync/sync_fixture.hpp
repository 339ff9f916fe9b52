/*
 * Wires a router state by hand, without an application or event loop, so that sync functions can
 * be called directly on it. The constructor leaves it signed in with an open database. Helpers
 * then seed or read that database, each taking the connection lock for itself, and the fake
 * upstream's record shows which requests the code under test sent.
 */
#pragma once
// A router state for the tests of the sync side: an open offline database, a signed-in session (user "u1",
// access token valid for an hour) and a fake upstream service that answers 404 until told otherwise.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "gateway/server.hpp"
#include "gateway/session.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/statement.hpp"
#include "platform/keychain.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"

namespace tk::sync::test {

using namespace offline;

// Seconds since 1970, the same instant as the captured_at text in add_row(): 2027-01-15 08:00:00
// UTC.
inline constexpr std::uint64_t kNow = 1'800'000'000;

// Has the three dotted parts of a JWT, but only the middle one has real content: for "u1" it
// encodes {"sub":"u1"}. A salt changes the last part, giving the same user a different token.
inline std::string access_token_for(std::string_view user, std::string_view salt = "") {
    return "h." + base::base64url_encode(R"({"sub":")" + std::string(user) + R"("})") + "." + std::string(salt) + "sig";
}

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture() : now_(kNow) {
        server.api_base = fake.base();
        server.client = tk::test::test_client();
        server.session.store = std::make_unique<gateway::KeychainTokenStore>(keychain, "tk.test");
        auto opened = open_offline_store(dir.path() / "offline.db", std::string(64, 'a'));
        if (!opened) throw std::runtime_error(opened.error().message);
        server.offline_store.conn = std::move(*opened);
        // Comes last because storing tokens needs the session's token store set above.
        sign_in("u1");
    }

    // Pass an expires_at at or before kNow for a session whose access token has run out.
    void sign_in(std::string_view user, std::uint64_t expires_at = kNow + 3600) {
        gateway::store_tokens(server.session, {access_token_for(user), "r1", expires_at, true});
    }

    // A pending sale of the user for the company; returns its id.
    std::int64_t add_row(std::string ref, std::string company = "7", std::string user = "u1") {
        NewOutboxRow row;
        row.company = company;
        row.user_id = std::move(user);
        row.kind = "invoice";
        row.path = "companies/" + company + "/invoices";
        // add_row("a1") queues {"ref":"a1"} for companies/7/invoices. The body must be built
        // before ref is moved away below.
        row.body = R"({"ref":")" + ref + R"("})";
        row.ref = std::move(ref);
        row.captured_at = "2027-01-15T08:00:00Z";
        std::lock_guard lock(server.offline_store.conn_mutex);
        auto id = insert_outbox_row(*server.offline_store.conn, row);
        if (!id) throw std::runtime_error(id.error().message);
        return *id;
    }

    std::optional<OutboxRow> row(std::int64_t id) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        auto rows = query_outbox_rows(*server.offline_store.conn,
                                      "SELECT " + std::string(outbox_columns) + " FROM outbox WHERE id = ?1", {id});
        // An id without a row gives nullopt, so a test can check that a row is gone.
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }

    void exec(const std::string& sql) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        // A failed ASSERT leaves only this helper; the test is marked failed but carries on after
        // the call.
        ASSERT_TRUE(exec_batch(*server.offline_store.conn, sql)) << sql;
    }

    std::optional<std::string> kv(const std::string& key) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        return kv_get(*server.offline_store.conn, key);
    }
    void set_kv(const std::string& key, const std::string& value) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        kv_set(*server.offline_store.conn, key, value);
    }
    void cache(const std::string& key, const std::string& body, const std::string& company = "") {
        std::lock_guard lock(server.offline_store.conn_mutex);
        cache_put(*server.offline_store.conn, key, company, body);
    }

    // Requests other than the token refresh, in the order they arrived.
    std::vector<tk::test::ReceivedRequest> sent(std::string_view method = "") {
        auto all = fake.received();
        // Refreshes are dropped so that expected counts don't depend on whether the session
        // renewed its token. An empty method keeps the rest.
        std::erase_if(all, [&](const auto& r) {
            return r.path == "/auth/refresh" || (!method.empty() && r.method != method);
        });
        return all;
    }
    std::vector<std::string> targets(std::string_view method = "") {
        std::vector<std::string> out;
        for (const auto& r : sent(method)) out.push_back(r.target);
        return out;
    }

    bool online() const { return server.offline_store.online.load(); }

    // Member order matters: the clock is pinned before the rest is built, and server, declared
    // last, is destroyed first, so its database connection goes before the folder holding the
    // file.
    base::PinnedNow now_;
    tk::test::TempDir dir;
    platform::MemoryKeychain keychain;
    tk::test::FakeUpstream fake;
    gateway::Server server;
};

}  // namespace tk::sync::test
