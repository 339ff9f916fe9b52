// The relay's cash-shift close guard, the sync-now route and the sign-out beside a sync pass, on the program's
// own set-up: the push, the probe and the pass are the ones the set-up step plugs into the router's state.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/statement.hpp"
#include "offline/sync.hpp"
#include "server/session.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"

namespace tk::server {

namespace {

using test::FakeReply;
using test::ReceivedRequest;

// Tests express expiry and sync marks as offsets from this pinned time: kNow + 3600 is a token
// with an hour left, kNow - 100 a sync made 100 seconds earlier.
constexpr std::uint64_t kNow = 1'800'000'000;
// The middle part is the base64url form of a JSON claim naming u1, the same user that add_row
// files its rows under.
const std::string kAccess = "h." + base::base64url_encode(R"({"sub":"u1"})") + ".sig";
constexpr std::string_view kBusy = "Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla.";

// Each test gets a fresh app, signed in as u1 and pointed at a fake service. Tests queue sales
// straight into the outbox, send requests through the app as the page would, and then read what
// the fake received.
class CloseGuardTest : public ::testing::Test {
protected:
    CloseGuardTest() : now_(kNow) {}
    void SetUp() override {
        test_ = test::TestApp::build();
        test_->use_upstream(fake_.base());
        store_tokens(server().session, {kAccess, "r1", kNow + 3600, true});
    }
    Server& server() { return test_->server(); }
    offline::OfflineStore& store() { return server().offline_store; }

    // Inserts the row directly, so no sale route or shift rule takes part. It takes conn_mutex
    // itself, and callers must not already hold it.
    std::int64_t add_row(const std::string& ref, const std::string& company = "7") {
        offline::NewOutboxRow row;
        row.company = company;
        row.user_id = "u1";
        row.kind = "invoice";
        row.path = "companies/" + company + "/invoices";
        row.body = "{}";
        row.ref = ref;
        std::lock_guard lock(store().conn_mutex);
        return *offline::insert_outbox_row(*store().conn, row);
    }
    std::size_t posts(std::string_view path) {
        std::size_t n = 0;
        // A match adds 1 and anything else 0. r.path excludes the query string, and the count runs
        // from the start of the test, so loops subtract an earlier value.
        for (const auto& r : fake_.received()) n += r.method == "POST" && r.path == path;
        return n;
    }
    base::Response close_shift(const std::string& company = "7") {
        return test_->request({"POST", "tk://localhost/api/backend/companies/" + company + "/cash-shifts/s1/close", {}, "{}"});
    }
    base::Response sync_now() { return test_->request({"POST", "tk://localhost/api/desktop/offline/sync", {}, ""}); }

    // Members are built in this order and destroyed in reverse: time is pinned before the app
    // exists, and the app goes away before the fake service and the pin it depends on.
    base::PinnedNow now_;
    test::FakeUpstream fake_;
    std::unique_ptr<test::TestApp> test_;
};

}  // namespace

TEST_F(CloseGuardTest, PendingSalesArePushedBeforeTheCloseIsRelayed) {
    add_row("a");
    add_row("b", "8");  // another company's rows neither block nor are needed
    // POSTs are accepted and other methods get 404, so a pass can send rows but receives no
    // catalog or settings.
    fake_.on([](const ReceivedRequest& r) { return FakeReply::json(r.method == "POST" ? 201 : 404, R"({"ok":1})"); });

    auto reply = close_shift();

    // 201 is the fake's own answer to the close, which shows that the request was relayed; a held
    // close would answer 409.
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(posts("/companies/7/invoices"), 1u);
    EXPECT_EQ(posts("/companies/7/cash-shifts/s1/close"), 1u);
    EXPECT_EQ(offline::count_company_pending(store(), "7"), 0);
}

// One queued row serves all three cases because none of them delivers it. The offline case would
// accept the sale with 201, so zero posts there shows that nothing was attempted.
TEST_F(CloseGuardTest, ACloseWaitsWhileSalesStayUnsent) {
    struct Case {
        const char* name;
        FakeReply sale_answer;
        bool online;
        // A lower bound when it is 1, since a dropped connection may be tried again; exact when it
        // is 0.
        std::size_t sale_posts;
    } cases[] = {
        {"retry later", FakeReply::json(503, "{}"), true, 1},
        {"no answer", FakeReply::of(FakeReply::Action::drop), true, 1},
        {"offline", FakeReply::json(201, "{}"), false, 0},
    };
    add_row("a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, because a case in which no answer came can leave the flag cleared.
        store().online = c.online;
        auto before = posts("/companies/7/invoices");
        fake_.route("POST", "/companies/7/invoices", c.sale_answer);

        auto reply = close_shift();

        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body, nlohmann::json({{"error", kBusy}}).dump());
        EXPECT_GE(posts("/companies/7/invoices") - before, c.sale_posts);
        if (c.sale_posts == 0) EXPECT_EQ(posts("/companies/7/invoices"), before);
        EXPECT_EQ(posts("/companies/7/cash-shifts/s1/close"), 0u);
    }
}

// A close the service accepted ends the shift offline too: selling offline afterwards is refused with the
// register message, where the cached shift would otherwise still be open. A refused close keeps it open.
TEST_F(CloseGuardTest, AnAcceptedCloseLeavesNoOpenShiftToSellAgainst) {
    // After a 200 or 204 close the offline sale gets 503, as no shift is open. After a 422 the
    // shift survives and the same sale is captured with 202.
    struct Case {
        int close_status;
        int sale_status;
    } cases[] = {{200, 503}, {204, 503}, {422, 202}};
    // The amounts agree: 1000 thousandths of a unit at 100 cents is 100 cents, equal to both the
    // expected total and the cash payment.
    const std::string sale = R"({"expected_total_cents":100,"lines":[{"quantity_milli":1000,"unit_price_cents":100}],)"
                             R"("payments":[{"method":"cash","amount_cents":100}]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.close_status);
        {
            // The inner scope frees the lock before the close is requested. The cached shift is
            // written again each round because an accepted close removes it.
            std::lock_guard lock(store().conn_mutex);
            auto& conn = *store().conn;
            offline::cache_put(conn, "companies/7/settings", "7", R"({"offline_sales_enabled":true})");
            offline::kv_set(conn, "synced:7", std::to_string(kNow - 100));
            offline::cache_put(conn, "companies/7/cash-shifts/current", "7", R"({"id":"s1","expected_cents":0})");
        }
        store().online = true;
        fake_.on([&](const ReceivedRequest&) { return FakeReply::json(c.close_status, "{}"); });
        EXPECT_EQ(close_shift().status, c.close_status);

        store().online = false;
        auto reply = test_->request({"POST", "tk://localhost/api/backend/companies/7/invoices", {}, sale});
        EXPECT_EQ(reply.status, c.sale_status) << reply.body;
        if (c.sale_status == 503)
            EXPECT_EQ(reply.body,
                      nlohmann::json({{"error", "Abre la caja con conexión para poder vender sin internet."}}).dump());
        // A captured sale left in the outbox would make the following round's close wait with 409.
        std::lock_guard lock(store().conn_mutex);
        (void)offline::exec_batch(*store().conn, "DELETE FROM outbox");
    }
}

// The user signs out while a catalog page is on its way: the page, its cursor and its "synced" mark are not
// written into the wiped store, and the next user's first sync asks for the whole catalog.
TEST_F(CloseGuardTest, ASignOutDuringACatalogPageLeavesNothingOfItAndTheNextSyncIsFull) {
    {
        // The company mark makes the pass sync company 7, and the cursor c0 stands for an earlier,
        // partial catalog. Both should be gone after the sign-out.
        std::lock_guard lock(store().conn_mutex);
        offline::kv_set(*store().conn, "company:7", std::to_string(kNow));
        offline::kv_set(*store().conn, "cursor:7", "c0");
    }
    // Declared before the handler that refers to it. A jthread joins when destroyed, so leaving
    // early on a failed assertion does not terminate the program.
    std::jthread sign_out;
    fake_.route("GET", "/companies/7/settings", FakeReply::json(200, R"({"offline_sales_enabled":true})"));
    fake_.route("POST", "/auth/logout", FakeReply::json(200, R"({"ok":true})"));
    fake_.on([&](const ReceivedRequest& r) {
        if (r.path != "/companies/7/sync") return FakeReply::json(404, "{}");
        if (!sign_out.joinable()) {
            sign_out = std::jthread([&] { test_->request({"POST", "tk://localhost/api/auth/logout", {}, "{}"}); });
            // Holds the page back until the session is cleared, polling each millisecond for about
            // ten seconds at most, so the pass receives its data after the sign-out has begun.
            for (int i = 0; i < 10'000 && is_signed_in(server().session); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return FakeReply::json(200, R"({"items":[{"id":"i1","name":"Pan"}],"cursor":"c1","as_of":"t1"})");
    });

    offline::run_sync_pass(server());
    ASSERT_TRUE(sign_out.joinable()) << "the pass never asked for the catalog";
    // The logout request has returned once this join ends, so the checks below do not race with
    // it.
    sign_out.join();

    ASSERT_FALSE(is_signed_in(server().session));
    {
        std::lock_guard lock(store().conn_mutex);
        auto& conn = *store().conn;
        offline::Statement items(conn, "SELECT COUNT(*) FROM items");
        // COUNT(*) yields one row even for an empty table, so the step must return a row and the
        // number itself carries the result.
        ASSERT_EQ(items.step(), SQLITE_ROW);
        EXPECT_EQ(items.integer(0), 0);
        // No value at all, neither the page's c1 nor the old c0: the earlier cursor was wiped too.
        EXPECT_EQ(offline::kv_get(conn, "cursor:7"), std::nullopt);
        EXPECT_EQ(offline::kv_get(conn, "synced:7"), std::nullopt);
        offline::kv_set(conn, "company:7", std::to_string(kNow));  // the next user's first request
    }

    store_tokens(server().session, {kAccess, "r1", kNow + 3600, true});
    auto before = fake_.received().size();
    offline::run_sync_pass(server());
    std::vector<std::string> syncs;
    auto all = fake_.received();
    for (auto i = before; i < all.size(); ++i)
        if (all[i].path == "/companies/7/sync") syncs.push_back(all[i].target);
    // Exactly one catalog request, with an empty query: no cursor was sent, which asks for
    // everything.
    EXPECT_EQ(syncs, std::vector<std::string>{"/companies/7/sync?"});
}

// The unsent row would turn a guarded close into 409, so each 200 shows a request that passed by
// the guard. The paths tried are a GET of the five-segment close, a POST with six segments and a
// POST with four.
TEST_F(CloseGuardTest, OnlyAPostToACloseOfFiveSegmentsIsGuarded) {
    add_row("a");
    store().online = true;
    fake_.on([](const ReceivedRequest& r) {
        return r.path.ends_with("/invoices") ? FakeReply::json(503, "{}") : FakeReply::json(200, "{}");
    });
    EXPECT_EQ(test_->request({"GET", "tk://localhost/api/backend/companies/7/cash-shifts/s1/close", {}, ""}).status, 200);
    EXPECT_EQ(test_->request({"POST", "tk://localhost/api/backend/companies/7/cash-shifts/s1/close/x", {}, ""}).status,
              200);
    EXPECT_EQ(test_->request({"POST", "tk://localhost/api/backend/companies/7/cash-shifts/close", {}, ""}).status, 200);
    // The guard did not even try to push the queued sale.
    EXPECT_EQ(posts("/companies/7/invoices"), 0u);
}

TEST_F(CloseGuardTest, SyncNowRetriesFailedRowsAndRunsAPassWhenTheServiceAnswers) {
    auto id = add_row("a");
    {
        std::lock_guard lock(store().conn_mutex);
        // Only the status and the error text change, so the attempt count stays as it was inserted
        // and can be checked at the end.
        ASSERT_TRUE(offline::exec_batch(*store().conn, "UPDATE outbox SET status = 'failed', last_error = 'x'"));
    }
    store().online = false;
    fake_.route("GET", "/health", FakeReply::json(503, "{}"));

    auto away = nlohmann::json::parse(sync_now().body);
    // The failed row is queued again even though the probe got 503, hence one pending, none failed
    // and nothing posted.
    EXPECT_EQ(away["pending"], 1);
    EXPECT_EQ(away["failed"], 0);
    EXPECT_EQ(away["online"], false);
    EXPECT_EQ(posts("/companies/7/invoices"), 0u);

    fake_.route("GET", "/health", FakeReply::json(200, "{}"));
    fake_.route("POST", "/companies/7/invoices", FakeReply::json(201, "{}"));
    auto back = sync_now();
    EXPECT_EQ(back.status, 200);
    auto status = nlohmann::json::parse(back.body);
    EXPECT_EQ(status["online"], true);
    EXPECT_EQ(status["pending"], 0);
    EXPECT_TRUE(status["last_sync"].is_number());
    std::lock_guard lock(store().conn_mutex);
    auto rows = offline::query_outbox_rows(*store().conn, "SELECT " + std::string(offline::outbox_columns) +
                                                              " FROM outbox WHERE id = ?1", {id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, offline::outbox_issued);
    // One attempt in total: the first call, made while the service was away, did not use one up.
    EXPECT_EQ(rows[0].attempts, 1);
}

TEST_F(CloseGuardTest, TheSetUpStepStartsTheSyncLoopOnTheApplicationsClock) {
    fake_.on([](const ReceivedRequest& r) { return FakeReply::json(r.method == "POST" ? 201 : 404, "{}"); });
    add_row("a");
    // The loop must already be sleeping on the test clock before time is advanced, or the step of
    // 3 seconds could come before its sleep began.
    ASSERT_TRUE(test_->clock().wait_for_sleepers(1));
    EXPECT_TRUE(fake_.received().empty());  // nothing before the first 3 seconds

    test_->clock().advance(std::chrono::seconds(3));

    // The pass ends with "last_sync"; then the loop sleeps again, and nothing of it runs past the test.
    auto last_sync = [&] {
        std::lock_guard lock(store().conn_mutex);
        return offline::kv_get(*store().conn, "last_sync");
    };
    for (int i = 0; i < 2000 && !last_sync(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(last_sync());
    ASSERT_TRUE(test_->clock().wait_for_sleepers(1));
    EXPECT_EQ(offline::count_company_pending(store(), "7"), 0);
    EXPECT_EQ(posts("/companies/7/invoices"), 1u);
    EXPECT_EQ(fake_.count("/health"), 0u);  // online from the start: no probe first
}

}  // namespace tk::server
