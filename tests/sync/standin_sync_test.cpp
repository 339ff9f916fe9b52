// The sync side against the stand-in service of `make run`, behind its network switch: the catalog sync
// pages, cursor and tombstones, an offline sale pushed twice held once, and the switch itself.
#include <gtest/gtest.h>

#include "gateway/session.hpp"
#include "offline/outbox.hpp"
#include "offline/statement.hpp"
#include "support/standin/standin_service.hpp"
#include "support/standin/standin_switch.hpp"
#include "support/test_app.hpp"
#include "support/test_tls.hpp"
#include "sync/push.hpp"
#include "sync/sync.hpp"

namespace tk::sync {

using namespace gateway;

namespace {

class StandinSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin_.start();
        test_ = test::TestApp::build();
        test_->use_upstream("https://127.0.0.1:" + std::to_string(switch_.port()));
        ASSERT_EQ(send("POST", "auth/login", R"({"email":"demo@tandeko.test","password":"demo1234"})").status, 200);
        ASSERT_EQ(send("GET", "backend/companies/7/settings").status, 200);  // the company is in use
    }
    base::Response send(std::string method, std::string path, std::string body = {}, base::Headers headers = {}) {
        return test_->request({std::move(method), "tk://localhost/api/" + path, std::move(headers), std::move(body)});
    }
    Server& server() { return test_->server(); }
    offline::OfflineStore& store() { return server().offline_store; }
    // Reads the local copy straight from the database, so it shows what a sync pass stored and not
    // what the service would answer.
    std::vector<std::string> local_items() {
        std::lock_guard lock(store().conn_mutex);
        offline::Statement select(*store().conn, "SELECT id FROM items WHERE company = '7' ORDER BY id");
        return sync::query_text_column(select);
    }
    std::string kv(const std::string& key) {
        std::lock_guard lock(store().conn_mutex);
        // The marker keeps a missing key apart from one stored with an empty value.
        return offline::kv_get(*store().conn, key).value_or("<none>");
    }
    nlohmann::json invoices() { return nlohmann::json::parse(send("GET", "backend/companies/7/invoices").body)["data"]; }

    test::StandinService standin_{test::test_certificates().server_cert_pem, test::test_certificates().server_key_pem};
    // Reads standin_'s port while being constructed, so it must stay declared after it.
    // Destruction runs the other way: the application goes first, then the switch, then the
    // service.
    test::StandinSwitch switch_{0, standin_.port()};
    std::unique_ptr<test::TestApp> test_;
};

}  // namespace

TEST_F(StandinSyncTest, TheCatalogArrivesPageByPageAndThenOnlyItsChanges) {
    sync::run_sync_pass(server());
    EXPECT_EQ(local_items().size(), 8u);
    // Kept to show below that the second pass moved the cursor on.
    std::string cursor = kv("cursor:7");
    EXPECT_TRUE(cursor.starts_with("r")) << cursor;

    // A sale lowers a stock; removing an item buries it. The next pass brings just that.
    std::string sale = R"({"lines":[{"item_id":"itm_2","quantity_milli":1000,"unit_price_cents":6500}],
                           "payments":[{"method":"card","amount_cents":6500}],"expected_total_cents":6500})";
    ASSERT_EQ(send("POST", "backend/companies/7/invoices", sale).status, 201);
    ASSERT_EQ(send("DELETE", "backend/companies/7/items/itm_8").status, 204);
    // Two changes are waiting here: the sale of itm_2 and the removal of itm_8. Eight local items
    // must become seven.
    sync::run_sync_pass(server());

    EXPECT_NE(kv("cursor:7"), cursor);
    auto items = local_items();
    EXPECT_EQ(items.size(), 7u);
    EXPECT_EQ(std::ranges::find(items, "itm_8"), items.end());
    // Locked only now because kv() and local_items() above take the same mutex themselves.
    std::lock_guard lock(store().conn_mutex);
    offline::Statement stock(*store().conn, "SELECT json_extract(body, '$.on_hand_milli') FROM items WHERE id = 'itm_2'");
    ASSERT_EQ(stock.step(), SQLITE_ROW);
    // Quantities are in thousandths: the sale took 1000, one whole unit, so 79000 left means 80000
    // before it.
    EXPECT_EQ(stock.integer(0), 79000);
}

TEST_F(StandinSyncTest, AnOfflineSalePushedTwiceIsHeldOnce) {
    // The reference stands both in the row and inside the body; the body's copy is the one that
    // travels to the service and comes back as offline_ref.
    offline::NewOutboxRow row;
    row.company = "7";
    row.user_id = "u_demo";
    row.kind = "invoice";
    row.path = "companies/7/invoices";
    row.body = R"({"lines":[{"item_id":"itm_1","quantity_milli":1000,"unit_price_cents":4500}],
                  "payments":[{"method":"cash","amount_cents":4500}],"expected_total_cents":4500,
                  "offline":{"ref":"0b7c"}})";
    row.ref = "0b7c";
    std::int64_t id;
    {
        // The block gives the connection back before push_outbox works on the same outbox.
        std::lock_guard lock(store().conn_mutex);
        id = *offline::insert_outbox_row(*store().conn, row);
    }
    sync::push_outbox(server());
    // As if its first update had been lost: the row is pending again and goes a second time.
    {
        std::lock_guard lock(store().conn_mutex);
        // Only the local status is turned back; the service keeps the invoice from the first push,
        // so the second one arrives as a repeat of "0b7c".
        offline::Statement again(*store().conn, "UPDATE outbox SET status = 'pending' WHERE id = ?1");
        again.bind(1, id);
        ASSERT_TRUE(again.run());
    }
    sync::push_outbox(server());

    auto held = invoices();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["offline_ref"], "0b7c");
    // Zero pending shows that the repeat also settled the row, and did not leave it waiting for
    // another push.
    EXPECT_EQ(offline::count_company_pending(store(), "7"), 0);
}

TEST_F(StandinSyncTest, TheSwitchMakesTheServiceUnreachableAndBack) {
    EXPECT_TRUE(sync::probe_online(server()));
    switch_.set_reachable(false);
    EXPECT_FALSE(sync::probe_online(server()));
    // SetUp already asked for this path while the service could be reached. With the road cut, the
    // 200 has to come from what the program kept, and the header marks it as such.
    auto reply = send("GET", "backend/companies/7/settings");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("X-TK-Offline"), "1");
    EXPECT_FALSE(store().online.load());

    switch_.set_reachable(true);
    // The sync request comes first and must itself report the service as back; the settings read
    // after it must then lose the offline mark.
    auto status = nlohmann::json::parse(send("POST", "desktop/offline/sync", "{}").body);
    EXPECT_EQ(status["online"], true);
    EXPECT_FALSE(send("GET", "backend/companies/7/settings").headers.contains("X-TK-Offline"));
}

}  // namespace tk::sync
