/*
 * Runs the offline sync code against a fake HTTP service and a local SQLite store, then compares
 * the requests that arrived with the rows, key-value entries and cached answers left behind. Tests
 * of a whole pass prepare companies with `use_company`, script the service and call
 * `run_sync_pass`; others call the refresh, the page writer or the small helpers directly. The
 * loop test runs `sync_loop` on a second thread and steps it through `StepClock`. The fake keeps
 * its request log for a whole test, so tests that loop over cases clear tables or count from where
 * the case began.
 */
#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/compact_text.hpp"
#include "sync_fixture.hpp"

namespace tk::sync::test {

using namespace offline;

namespace {

using namespace std::chrono_literals;
using tk::test::FakeReply;
using tk::test::ReceivedRequest;

// In seconds, the unit of `kNow` and of the last-use times kept in the store.
constexpr std::int64_t kDay = 86'400;

// A clock whose every sleep waits for the test: the test sees each sleep's length and lets it end.
class StepClock final : public runtime::Clock {
public:
    runtime::TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // A sleep's number is the count of sleeps begun so far, itself included, and it ends once that
    // many releases were given. Releases are counted, so one given before its sleep begins is not
    // lost. The time moves after the wait: while the loop is held, `now()` still shows the start
    // of the sleep.
    void sleep_for(runtime::Duration d) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(d);
        std::size_t mine = sleeps_.size();
        // The test waiting in `sleep(n)` and the held loop share this condition variable, so
        // everyone is woken and each checks its own predicate.
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= mine; });
        now_ += d;
    }
    // Does not wait: it answers with the predicate as it stands and moves no time.
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, runtime::TimePoint,
                    const std::function<bool()>& pred) override {
        return pred();
    }
    // The length of the n-th sleep (from 1), once the loop has begun it.
    std::optional<runtime::Duration> sleep(std::size_t n) {
        std::unique_lock lock(mutex_);
        // These 10 s are real time. A loop that does not reach its n-th sleep gives nullopt, so
        // the comparison in the test fails instead of blocking here.
        if (!changed_.wait_for(lock, 10s, [&] { return sleeps_.size() >= n; })) return std::nullopt;
        return sleeps_[n - 1];
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<runtime::Duration> sleeps_;
    std::size_t released_ = 0;
    runtime::TimePoint now_{};
};

class SyncTest : public SyncFixture {
protected:
    // A company in use a day ago whose settings allow offline selling.
    void use_company(const std::string& company, bool offline_sales = true, std::int64_t seen = kNow - kDay) {
        // This entry holds the last use as decimal text and decides whether a pass takes the
        // company at all. The cached settings answer below decides whether its catalog is synced
        // too.
        set_kv("company:" + company, std::to_string(seen));
        cache("companies/" + company + "/settings",
              offline_sales ? R"({"offline_sales_enabled":true})" : R"({"offline_sales_enabled":false})", company);
    }
    std::size_t count_rows(const std::string& table, const std::string& company) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        // SQLite can bind values but not table names, so the name is joined into the text; the
        // callers pass literals.
        Statement count(*server.offline_store.conn, "SELECT COUNT(*) FROM " + table + " WHERE company = ?1");
        count.bind(1, company);
        count.step();
        return static_cast<std::size_t>(count.integer(0));
    }
    std::vector<std::string> item_ids(const std::string& company) {
        std::lock_guard lock(server.offline_store.conn_mutex);
        // Sorted, so that tests can compare with a fixed list whatever order the rows were written
        // in.
        Statement select(*server.offline_store.conn, "SELECT id FROM items WHERE company = ?1 ORDER BY id");
        select.bind(1, company);
        return query_text_column(select);
    }
    // The catalog sync requests from the n-th request on.
    std::vector<std::string> sync_targets(std::size_t from = 0) {
        // The match includes the "?" because a catalog request carries it even when no parameter
        // follows.
        std::vector<std::string> out;
        auto all = fake.received();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].target.find("/sync?") != std::string::npos) out.push_back(all[i].target);
        return out;
    }
};

}  // namespace

// A 2xx answer counts, also 204 with an empty body. A 503, a redirect and a dropped connection are
// all "not online".
TEST_F(SyncTest, ProbeIsTrueOnlyForASuccessAndSendsNoToken) {
    struct Case {
        FakeReply reply;
        bool expected;
    } cases[] = {
        {FakeReply::json(200, "{}"), true},
        {FakeReply::json(204, ""), true},
        {FakeReply::json(503, "{}"), false},
        {FakeReply::json(301, "{}"), false},
        {FakeReply::of(FakeReply::Action::drop), false},
    };
    for (const auto& c : cases) {
        fake.route("GET", "/health", c.reply);
        EXPECT_EQ(probe_online(server), c.expected) << c.reply.status;
    }
    for (const auto& r : fake.received()) {
        EXPECT_EQ(r.target, "/health");
        EXPECT_FALSE(r.headers.contains("Authorization"));
        EXPECT_FALSE(r.headers.contains("X-Request-ID"));
    }
    // The probe reports but does not touch the flag: it returns true here while `online` stays
    // false. In the loop test below the flag turns true after a successful probe.
    server.offline_store.online = false;
    fake.route("GET", "/health", FakeReply::json(200, "{}"));
    EXPECT_TRUE(probe_online(server));
    EXPECT_FALSE(online());
}

TEST_F(SyncTest, LoopRunsItsFirstPassAfterThreeSecondsThenProbesEveryTenWhileOffline) {
    use_company("7");
    fake.route("GET", "/health", FakeReply::json(503, "{}"));
    // The service is away for the first pass: its first refresh gets no answer.
    fake.route("GET", "/companies/7/settings", FakeReply::of(FakeReply::Action::drop));
    StepClock clock;
    // Declared after the clock, so the thread is joined before the clock it uses is destroyed.
    // Once `sleep(n)` has returned, the loop is held in that sleep and the request counts stand
    // still until `release()`.
    std::jthread loop([&](std::stop_token stop) { sync_loop(server, clock, stop); });

    EXPECT_EQ(clock.sleep(1), runtime::Duration(3s));
    EXPECT_TRUE(fake.received().empty());
    clock.release();

    EXPECT_EQ(clock.sleep(2), runtime::Duration(10s));
    // The loop began with a pass, not a probe. The dropped settings request turned the flag off,
    // which is why this sleep is 10 s and not a minute.
    EXPECT_EQ(fake.count("/health"), 0u);
    EXPECT_EQ(fake.count("/companies/7/settings"), 1u);
    EXPECT_FALSE(online());
    clock.release();

    EXPECT_EQ(clock.sleep(3), runtime::Duration(10s));
    // The 503 costs one probe and starts no pass, so the settings count stays at 1.
    EXPECT_EQ(fake.count("/health"), 1u);
    EXPECT_EQ(fake.count("/companies/7/settings"), 1u);
    EXPECT_FALSE(online());

    // The service is back: the next probe succeeds and a pass runs at once, then the loop waits a minute.
    fake.route("GET", "/health", FakeReply::json(200, "{}"));
    // A 404 is still an answer: the service counts as present and the pass runs to its end, where
    // `last_sync` is written.
    fake.route("GET", "/companies/7/settings", FakeReply::json(404, "{}"));
    clock.release();
    EXPECT_EQ(clock.sleep(4), runtime::Duration(60s));
    EXPECT_EQ(fake.count("/health"), 2u);
    EXPECT_EQ(fake.count("/companies/7/settings"), 2u);
    EXPECT_TRUE(online());
    EXPECT_TRUE(kv("last_sync"));

    // The stop comes before the release, so the loop finds it when its fourth sleep ends. Without
    // the release the join in the thread's destructor would wait for ever.
    loop.request_stop();
    clock.release();
}

// The first case sends both parameters. The second has neither, yet the target keeps its "?" and
// page two becomes "?&page=2". In the third the warehouse id is a number and is left out, and the
// cursor is form-encoded: the space becomes "+", "/" becomes "%2F" and "é" its two UTF-8 bytes.
// Both pages are asked with the old cursor.
TEST_F(SyncTest, CatalogPagesFollowTheCursorAndTheLastPageStoresIt) {
    struct Case {
        std::string cursor;
        std::string warehouse_body;
        std::string first;
        std::string second;
    } cases[] = {
        {"c1", R"({"register":{"warehouse_id":"w1"}})", "/companies/7/sync?since=c1&warehouse_id=w1",
         "/companies/7/sync?since=c1&warehouse_id=w1&page=2"},
        {"", "null", "/companies/7/sync?", "/companies/7/sync?&page=2"},
        {"a b/é", R"({"register":{"warehouse_id":5}})", "/companies/7/sync?since=a+b%2F%C3%A9",
         "/companies/7/sync?since=a+b%2F%C3%A9&page=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The log still holds the requests of earlier cases; this case's own start at this index.
        auto before = fake.received().size();
        use_company("7");
        set_kv("cursor:7", c.cursor);
        cache("companies/7/cash-shifts/current", c.warehouse_body, "7");
        // Page one has `next_page` and no cursor, page two the reverse, which marks it as the
        // last. The 404 for the reference paths leaves the cached cash shift in place, from which
        // the warehouse id is read.
        fake.on([](const ReceivedRequest& r) {
            if (r.path != "/companies/7/sync") return FakeReply::json(404, "{}");
            if (r.target.ends_with("&page=2"))
                return FakeReply::json(200, R"({"items":[{"id":"i2"}],"cursor":"c2","as_of":"2027-01-01T00:00:00Z"})");
            return FakeReply::json(200, R"({"items":[{"id":"i1"}],"clients":[{"id":"k1"}],"next_page":"2"})");
        });

        run_sync_pass(server);

        EXPECT_EQ(sync_targets(before), (std::vector<std::string>{c.first, c.second}));
        EXPECT_EQ(kv("cursor:7"), "c2");
        // `synced:` and `last_sync` take the local time, while `synced_at:` takes the service's
        // own `as_of`.
        EXPECT_EQ(kv("synced:7"), std::to_string(kNow));
        EXPECT_EQ(kv("synced_at:7"), "2027-01-01T00:00:00Z");
        EXPECT_EQ(item_ids("7"), (std::vector<std::string>{"i1", "i2"}));
        EXPECT_EQ(count_rows("clients", "7"), 1u);
        EXPECT_EQ(kv("last_sync"), std::to_string(kNow));
    }
}

// A cursor that is not text counts as missing. The old one is overwritten with an empty string
// rather than kept, and a missing `as_of` is stored the same way.
TEST_F(SyncTest, ALastPageWithoutCursorStoresTheEmptyCursor) {
    use_company("7");
    set_kv("cursor:7", "old");
    fake.route("GET", "/companies/7/sync", FakeReply::json(200, R"({"cursor":5})"));
    run_sync_pass(server);
    EXPECT_EQ(kv("cursor:7"), "");
    EXPECT_EQ(kv("synced_at:7"), "");
}

// Deletions are applied after the upserts: i1 and k2 arrive and are deleted by the same page,
// while "old" and k1 were there before. The number 3 among the ids is skipped, and the item "old"
// of company 8 stays because a tombstone counts for its own company.
TEST_F(SyncTest, TombstonesWinOverUpsertsOfTheSamePage) {
    use_company("7");
    {
        // The block gives the lock back before the pass, which works on the same connection.
        std::lock_guard lock(server.offline_store.conn_mutex);
        upsert_items(*server.offline_store.conn, "7", {nlohmann::json{{"id", "old"}}});
        upsert_items(*server.offline_store.conn, "8", {nlohmann::json{{"id", "old"}}});
        upsert_clients(*server.offline_store.conn, "7", {nlohmann::json{{"id", "k1"}}});
    }
    fake.route("GET", "/companies/7/sync",
               FakeReply::json(200, R"({"items":[{"id":"i1"},{"id":"i2"}],"clients":[{"id":"k2"}],
                                        "tombstones":{"items":["i1","old",3],"clients":["k1","k2"]}})"));
    run_sync_pass(server);
    EXPECT_EQ(item_ids("7"), (std::vector<std::string>{"i2"}));
    EXPECT_EQ(item_ids("8"), (std::vector<std::string>{"old"}));
    EXPECT_EQ(count_rows("clients", "7"), 0u);
}

// A page's upserts and deletions are one transaction, on both ways to its compact form (the second page has
// a fraction, so it goes the parsed way).
TEST_F(SyncTest, ACatalogPageCommitsOnce) {
    for (const std::string& body : std::vector<std::string>{
             R"({"items":[{"id":"i1"},{"id":"i2"}],"clients":[{"id":"k1"}],"tombstones":{"items":["i1"]}})",
             R"({"items":[{"id":"i3","price":1.5}],"clients":[{"id":"k2"}],"tombstones":{"clients":["k1"]}})",
         }) {
        SCOPED_TRACE(body);
        MemberSpans members;
        std::string compact = *compact_text(body, &members);
        sqlite3* db = server.offline_store.conn->get();
        int commits = 0;
        // The hook runs at each commit on this connection. It has to return 0, since any other
        // value makes SQLite roll the transaction back. The lambda captures nothing, so it
        // converts to a C function pointer and gets the counter as its argument.
        sqlite3_commit_hook(db, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
        apply_catalog_page(server.offline_store, "7", CatalogPage(compact, members));
        // Taken off before `commits` goes out of scope, because the hook holds its address.
        sqlite3_commit_hook(db, nullptr, nullptr);
        EXPECT_EQ(commits, 1);
    }
    // Page one wrote and deleted i1, leaving i2; page two added i3 and k2 and deleted k1.
    EXPECT_EQ(item_ids("7"), (std::vector<std::string>{"i2", "i3"}));
    EXPECT_EQ(count_rows("clients", "7"), 1u);
}

// The bound is strict: a company used 6 days ago is taken, one used exactly 7 days ago is not.
TEST_F(SyncTest, OnlyCompaniesOfTheLastSevenDaysAndOfTheCachedListAreSynced) {
    use_company("fresh", true, kNow - 6 * kDay);
    use_company("stale", true, kNow - 8 * kDay);
    use_company("edge", true, kNow - 7 * kDay);
    use_company("garbled", true, 0);
    // A last-use time that is not a number leaves the company out, without stopping the pass for
    // the others.
    set_kv("company:garbled", "soon");
    run_sync_pass(server);
    EXPECT_EQ(fake.count("/companies/fresh/settings"), 1u);
    EXPECT_EQ(fake.count("/companies/stale/settings"), 0u);
    EXPECT_EQ(fake.count("/companies/edge/settings"), 0u);
    EXPECT_EQ(fake.count("/companies/garbled/settings"), 0u);
}

// The list may be a bare array or stand under `data`. Entries without a text id are ignored, so in
// the first case neither 7 nor the bare "B" lets company B through. An empty list shuts out every
// company, yet the pass still ends normally and writes `last_sync`.
TEST_F(SyncTest, TheCachedCompaniesAnswerFiltersTheCompanies) {
    struct Case {
        std::string companies;
        bool a_synced;
        bool b_synced;
    } cases[] = {
        {R"([{"id":"A"},{"id":7},"B"])", true, false},
        {R"({"data":[{"id":"B"}]})", false, true},
        {R"({"data":[]})", false, false},
        {R"({"data":{"id":"A"}})", true, true},  // not a list: no filter
        {R"({"id":"A"})", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.companies);
        exec("DELETE FROM kv; DELETE FROM cache;");
        use_company("A");
        use_company("B");
        cache("companies", c.companies);
        auto before_a = fake.count("/companies/A/settings");
        auto before_b = fake.count("/companies/B/settings");
        run_sync_pass(server);
        EXPECT_EQ(fake.count("/companies/A/settings") - before_a, c.a_synced ? 1u : 0u);
        EXPECT_EQ(fake.count("/companies/B/settings") - before_b, c.b_synced ? 1u : 0u);
        EXPECT_EQ(kv("last_sync"), std::to_string(kNow));
    }
}

// The cached flag stops the company after its refresh, so its cursor stays for a time when offline
// selling is allowed again.
TEST_F(SyncTest, ACompanyWithoutOfflineSellingIsRefreshedButNotSynced) {
    use_company("7", false);
    set_kv("cursor:7", "c1");
    run_sync_pass(server);
    EXPECT_EQ(fake.count("/companies/7/settings"), 1u);
    EXPECT_TRUE(sync_targets().empty());
    EXPECT_EQ(kv("cursor:7"), "c1");
    EXPECT_FALSE(kv("synced:7"));
}

// Page one is already written when page two fails, but the cursor stays at c1, so a later pass
// asks from there again. A 204 is a success without a page and fails as well, as does a
// `next_page` that is empty or names the page just read.
TEST_F(SyncTest, APageThatFailsOrLoopsLeavesTheCompanyUnsyncedAndThePassGoesOn) {
    struct Case {
        FakeReply second_page;
        bool online_after;
    } cases[] = {
        {FakeReply::json(500, "{}"), true},
        {FakeReply::json(204, ""), true},
        {FakeReply::json(200, R"({"items":[{"id":"i2"}],"next_page":"2"})"), true},  // asks for itself again
        {FakeReply::json(200, R"({"items":[{"id":"i2"}],"next_page":""})"), true},
        {FakeReply::of(FakeReply::Action::drop), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_page.body);
        exec("DELETE FROM kv; DELETE FROM items;");
        // A dropped connection turns the flag off, so each case sets it again.
        server.offline_store.online = true;
        use_company("7");
        use_company("8");
        set_kv("cursor:7", "c1");
        fake.on([&](const ReceivedRequest& r) {
            if (r.path == "/companies/8/sync") return FakeReply::json(200, R"({"cursor":"c8"})");
            if (r.path != "/companies/7/sync") return FakeReply::json(404, "{}");
            if (r.target.ends_with("&page=2")) return c.second_page;
            return FakeReply::json(200, R"({"items":[{"id":"i1"}],"next_page":"2"})");
        });
        run_sync_pass(server);
        EXPECT_EQ(kv("cursor:7"), "c1");
        EXPECT_FALSE(kv("synced:7"));
        EXPECT_FALSE(item_ids("7").empty());  // the pages before stay written
        EXPECT_EQ(online(), c.online_after);
        // The pass goes on with the other company only while the service answers.
        EXPECT_EQ(kv("cursor:8").has_value(), c.online_after);
        EXPECT_EQ(kv("last_sync").has_value(), c.online_after);
    }
}

// Path segments write a space as "%20", unlike the "+" of the cursor in a query. The numeric price
// list id 9 is not text and leads to no request.
TEST_F(SyncTest, IdentifiersArePercentEncodedInUrlsAndKeptDecodedInCacheKeys) {
    const std::string company = "a/b?c d";
    use_company(company);
    {
        std::lock_guard lock(server.offline_store.conn_mutex);
        upsert_clients(*server.offline_store.conn, company,
                       {nlohmann::json{{"id", "k1"}, {"price_list_id", "p/1"}},
                        nlohmann::json{{"id", "k2"}, {"price_list_id", 9}}});
    }
    // The same answer serves the settings, the price list and the catalog. It carries the flag so
    // that the company still allows offline selling after its refresh, and it has no `next_page`,
    // so the catalog ends after one page.
    fake.on([](const ReceivedRequest& r) {
        return FakeReply::json(200, R"({"offline_sales_enabled":true,"path":")" + r.path + R"("})");
    });
    run_sync_pass(server);
    auto all = targets("GET");
    EXPECT_NE(std::ranges::find(all, "/companies/a%2Fb%3Fc%20d/settings"), all.end());
    EXPECT_NE(std::ranges::find(all, "/companies/a%2Fb%3Fc%20d/price-lists/p%2F1"), all.end());
    EXPECT_NE(std::ranges::find(all, "/companies/a%2Fb%3Fc%20d/sync?"), all.end());
    for (const auto& t : all) EXPECT_EQ(t.find("price-lists/9"), std::string::npos);
    std::lock_guard lock(server.offline_store.conn_mutex);
    EXPECT_EQ(cache_get(*server.offline_store.conn, "companies/" + company + "/price-lists/p/1"),
              R"({"offline_sales_enabled":true,"path":"/companies/a%2Fb%3Fc%20d/price-lists/p%2F1"})");
}

// Two clients share pl1, which is fetched once. A 204 is stored as the text "null", which the
// catalog request reads as no warehouse; a 404 leaves the cached answer alone. Cache keys are the
// targets without the leading slash, query included.
TEST_F(SyncTest, RefreshFetchesEveryReferencePathInOrderAndStoresWhatItMay) {
    use_company("7", false);
    cache("companies/7/units", R"({"kept":true})", "7");
    {
        std::lock_guard lock(server.offline_store.conn_mutex);
        upsert_clients(*server.offline_store.conn, "7",
                       {nlohmann::json{{"id", "k1"}, {"price_list_id", "pl1"}},
                        nlohmann::json{{"id", "k2"}, {"price_list_id", "pl1"}}});
    }
    fake.on([](const ReceivedRequest& r) {
        if (r.path == "/companies/7/cash-shifts/current") return FakeReply::json(204, "");
        if (r.path == "/companies/7/units") return FakeReply::json(404, "{}");
        return FakeReply::json(200, R"({"at":")" + r.target + R"("})");
    });

    refresh_company_cache(server, "7");

    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/companies/7/settings", "/companies/7/cash-shifts/current", "/companies/7",
                             "/companies/7/me", "/companies/7/custom-fields", "/companies/7/units",
                             "/companies/7/categories?active=true", "/companies/7/payment-methods?use=sales",
                             "/companies/7/payment-methods", "/companies/7/bank-accounts",
                             "/companies/7/promotions/current", "/me", "/companies", "/business-types",
                             "/companies/7/price-lists/pl1"}));
    for (const auto& r : sent()) EXPECT_EQ(r.headers.get("Authorization"), "Bearer " + access_token_for("u1"));
    std::lock_guard lock(server.offline_store.conn_mutex);
    auto& conn = *server.offline_store.conn;
    EXPECT_EQ(cache_get(conn, "companies/7/cash-shifts/current"), "null");
    EXPECT_EQ(cache_get(conn, "companies/7/units"), R"({"kept":true})");
    EXPECT_EQ(cache_get(conn, "companies/7/payment-methods?use=sales"), R"({"at":"/companies/7/payment-methods?use=sales"})");
    EXPECT_EQ(cache_get(conn, "business-types"), R"({"at":"/business-types"})");
}

// The route for one path wins over the general handler, so the first two paths get their answers
// and the third gets none.
TEST_F(SyncTest, RefreshStopsAtTheFirstPathWithoutAnswer) {
    fake.route("GET", "/companies/7", FakeReply::of(FakeReply::Action::drop));
    fake.on([](const ReceivedRequest&) { return FakeReply::json(200, "{}"); });
    refresh_company_cache(server, "7");
    // (A connection dropped on reuse is tried once more by the client, so the third path may come twice.)
    auto all = targets();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "/companies/7/settings");
    for (std::size_t i = 2; i < all.size(); ++i) EXPECT_EQ(all[i], "/companies/7");
    EXPECT_FALSE(online());
}

TEST_F(SyncTest, APassNeedsASessionAndTheGate) {
    use_company("7");
    {
        // The pass is called on the thread that holds the gate, so a pass that waited for it would
        // not return. It gives up without a request instead.
        std::lock_guard held(server.offline_store.sync_gate);
        run_sync_pass(server);
    }
    EXPECT_TRUE(fake.received().empty());
    gateway::clear_session(server.session);
    run_sync_pass(server);
    EXPECT_TRUE(fake.received().empty());
    EXPECT_FALSE(kv("last_sync"));
}

// The one request is the push of the queued row: it goes out before any refresh, and its failure
// leaves the rest of the pass undone.
TEST_F(SyncTest, APushThatFindsTheServiceAwayEndsThePass) {
    use_company("7");
    add_row("a");
    fake.on([](const ReceivedRequest&) { return FakeReply::of(FakeReply::Action::drop); });
    run_sync_pass(server);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(online());
    EXPECT_FALSE(kv("last_sync"));
}

// Values of another type are skipped, not converted, and a JSON value of the wrong shape gives an
// empty result instead of an exception.
TEST(SyncHelpers, StringListsIdFieldsAndTextColumns) {
    EXPECT_EQ(json_string_list(nlohmann::json::parse(R"(["a",1,null,"b",["c"]])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_string_list(nlohmann::json::parse(R"({"a":"b"})")).empty());
    EXPECT_EQ(json_id_field(nlohmann::json::parse(R"({"id":"x"})")), "x");
    EXPECT_EQ(json_id_field(nlohmann::json::parse(R"({"id":1})")), std::nullopt);
    EXPECT_EQ(json_id_field(nlohmann::json::parse(R"(["id"])")), std::nullopt);
}

// Besides the number and the NULL, a value that SQLite types as text but that is not valid UTF-8
// (the single byte ff) is skipped.
TEST_F(SyncTest, TextColumnSkipsRowsThatAreNotText) {
    std::lock_guard lock(server.offline_store.conn_mutex);
    Statement select(*server.offline_store.conn,
                     "SELECT 'a' UNION ALL SELECT 2 UNION ALL SELECT NULL UNION ALL SELECT CAST(x'ff' AS TEXT) "
                     "UNION ALL SELECT 'b'");
    EXPECT_EQ(query_text_column(select), (std::vector<std::string>{"a", "b"}));
}

}  // namespace tk::sync::test
