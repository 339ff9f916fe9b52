// The upstream service dropping, stalling and answering twice while the outbox is pushed and the catalog
// synced: the service never holds a sale twice, and every row ends in the state of what the service did.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

#include "dedup_service.hpp"
#include "offline/push.hpp"
#include "offline/sync.hpp"
#include "offline/sync_fixture.hpp"
#include "sale.hpp"
#include "server/proxy.hpp"

namespace tk::faults {
namespace {

using tk::test::FakeReply;
using tk::test::ReceivedRequest;

class UpstreamFaults : public offline::test::SyncFixture {
protected:
    UpstreamFaults() { fake.on(service.handler()); }

    // A pending sale of user u1 for company 7, named by its note like the page's sales.
    std::int64_t add_sale(int n) {
        offline::NewOutboxRow row;
        row.company = std::string(company);
        row.user_id = "u1";
        row.kind = "invoice";
        row.path = "companies/7/invoices";
        row.body = sale_body(n);
        row.ref = "ref-" + std::to_string(n);
        row.seq = n + 1;
        row.captured_at = "2027-01-15T08:00:00Z";
        row.idempotency_key = sale_key(n);
        std::lock_guard lock(server.offline_store.conn_mutex);
        auto id = offline::insert_outbox_row(*server.offline_store.conn, row);
        if (!id) throw std::runtime_error(id.error().message);
        return *id;
    }

    std::vector<offline::OutboxRow> rows() {
        std::lock_guard lock(server.offline_store.conn_mutex);
        return offline::query_outbox_rows(*server.offline_store.conn,
                                          "SELECT " + std::string(offline::outbox_columns) + " FROM outbox ORDER BY id", {});
    }

    // Sale n as the page sends it through the relay, with its own Idempotency-Key.
    base::Response relay_sale(int n) {
        base::Headers headers;
        headers.add("Content-Type", "application/json");
        headers.add("Idempotency-Key", sale_key(n));
        base::Request request{"POST", "tk://localhost/api/backend/companies/7/invoices", headers, sale_body(n)};
        return server::proxy_backend_request(server, request, "companies/7/invoices", std::nullopt);
    }

    // Every row issued with the answer the service keeps for its key, and the service holding each sale once.
    void expect_all_issued_once(std::size_t sales) {
        auto stored = service.stored();
        for (const auto& row : rows()) {
            EXPECT_EQ(row.status, "issued") << row.ref;
            auto upstream = stored.find(offline::push_key(row));
            ASSERT_NE(upstream, stored.end()) << row.ref << " never reached the service; it was issued with " << row.answer;
            EXPECT_EQ(row.answer, upstream->second.answer) << row.ref << " took another sale's answer";
        }
        EXPECT_EQ(stored.size(), sales);
        EXPECT_EQ(service.stored_twice(), 0);
    }

    DedupService service;
};

TEST_F(UpstreamFaults, EachFaultOnTheFirstSendEndsWithEverySaleStoredOnce) {
    struct Case {
        const char* name;
        Fault fault;
        bool first_stored;   // the service stored the first sale in the spoiled request
        bool first_settled;  // the first push settled the first row
        bool relayed = false;  // the spoiled request is the page's own send of the first sale, not a push
    } cases[] = {
        {"dropped before storing", Fault::drop_before, false, false},
        {"dropped after storing", Fault::drop_after, true, false},
        {"stalled after storing", Fault::stall_after, true, false},
        {"answered twice", Fault::answer_twice, true, true},
        // The relay gets no answer and captures the sale offline; the push must not book it a second time.
        {"page's answer lost after storing", Fault::drop_after, true, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM outbox");
        service.reset();
        server.offline_store.online = true;
        // A fresh connection: curl sends a request again by itself when a kept-alive one dies before any
        // answer, which would hide what a single spoiled request does.
        fake.set_refusing(true);
        fake.set_refusing(false);
        service.set_plan([&](int request) { return request == 0 ? c.fault : Fault::none; });
        if (c.relayed) {
            {
                std::lock_guard lock(server.offline_store.conn_mutex);
                prepare_company(*server.offline_store.conn, offline::test::kNow);
            }
            auto captured = relay_sale(n++);
            ASSERT_EQ(captured.status, 202) << captured.body;
            EXPECT_EQ(service.stored().size(), 1u) << "the service stored the relayed sale";
            EXPECT_FALSE(online());
            server.offline_store.online = true;  // what the loop's health probe does once the service answers
        }
        for (int i = c.relayed ? 1 : 0; i < 3; ++i) add_sale(n++);

        // A stalled request holds the push until the service lets go of it without an answer.
        std::jthread release;
        if (c.fault == Fault::stall_after) {
            auto seen = fake.received().size();
            release = std::jthread([&, seen] {
                if (fake.wait_for(seen + 1)) fake.release_stalled();
            });
        }
        offline::push_outbox(server);
        if (release.joinable()) release.join();

        auto first = rows();
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(first[0].status, c.first_settled ? "issued" : "pending");
        EXPECT_EQ(service.stored().contains(offline::push_key(first[0])), c.first_stored);
        EXPECT_EQ(online(), c.first_settled) << "a request without an answer clears online";
        if (!c.first_settled) {
            EXPECT_EQ(first[0].attempts, 0) << "a send without an answer is not an attempt";
            EXPECT_EQ(first[1].status, "pending") << "the push stops at the first send without an answer";
        }

        server.offline_store.online = true;
        offline::push_outbox(server);
        expect_all_issued_once(3);
    }
}

// Random faults, with the printed seed, on every request of pushes and catalog syncs, until the service has
// everything: each sale stored once, each row issued with its own answer, and the catalog synced through.
TEST_F(UpstreamFaults, RandomFaultsDuringPushesAndSyncs) {
    const std::uint32_t seed = std::random_device{}();
    std::printf("upstream fault seed %u\n", seed);
    std::mt19937 random(seed);
    std::mutex random_mutex;
    auto draw = [&] {
        std::lock_guard lock(random_mutex);
        int roll = std::uniform_int_distribution<int>(0, 99)(random);
        return roll < 10 ? Fault::drop_before : roll < 20 ? Fault::drop_after : roll < 30 ? Fault::answer_twice : Fault::none;
    };
    fake.release_stalled();  // a stall then lets go at once: the service stored the sale, the answer is lost
    service.set_plan([&](int) { return draw(); });

    // The catalog of company 7 in three pages; any page may be spoiled too.
    set_kv("company:7", std::to_string(offline::test::kNow - 3600));
    cache("companies/7/settings", R"({"offline_sales_enabled":true})", "7");
    int sync_faults = 0;
    fake.on([&](const ReceivedRequest& r) {
        if (r.path != "/companies/7/sync") return service.handler()(r);
        Fault fault = draw();
        if (fault != Fault::none) ++sync_faults;
        FakeReply page = r.target.ends_with("&page=3")   ? FakeReply::json(200, R"({"items":[{"id":"i3"}],"cursor":"c9"})")
                         : r.target.ends_with("&page=2") ? FakeReply::json(200, R"({"items":[{"id":"i2"}],"next_page":"3"})")
                                                         : FakeReply::json(200, R"({"items":[{"id":"i1"}],"next_page":"2"})");
        if (fault == Fault::drop_before || fault == Fault::drop_after) page.action = FakeReply::Action::drop;
        if (fault == Fault::answer_twice) page.action = FakeReply::Action::answer_twice;
        return page;
    });

    constexpr int kRows = 200;
    for (int i = 0; i < kRows; ++i) add_sale(i);
    int passes = 0;
    auto pending = [&] {
        std::lock_guard lock(server.offline_store.conn_mutex);
        return offline::count_outbox(*server.offline_store.conn, "", "").pending;
    };
    for (; passes < 2000 && (pending() > 0 || kv("cursor:7") != "c9"); ++passes) {
        server.offline_store.online = true;  // what the loop's health probe does once the service answers
        offline::run_sync_pass(server);
    }
    ASSERT_EQ(pending(), 0) << "rows still pending after " << passes << " passes";
    expect_all_issued_once(kRows);
    EXPECT_EQ(kv("cursor:7"), "c9");
    {
        std::lock_guard lock(server.offline_store.conn_mutex);
        offline::Statement items(*server.offline_store.conn, "SELECT id FROM items WHERE company = '7' ORDER BY id");
        EXPECT_EQ(offline::query_text_column(items), (std::vector<std::string>{"i1", "i2", "i3"}));
    }

    int issued = 0;
    for (const auto& row : rows()) issued += row.status == "issued";
    std::printf("sales captured %d, pushed %d, found upstream %zu (stored twice: %d); %d passes, %d sales requests, "
                "%d spoiled, %d catalog pages spoiled\n",
                kRows, issued, service.stored().size(), service.stored_twice(), passes, service.requests(),
                service.faults(), sync_faults);
}

}  // namespace
}  // namespace tk::faults
