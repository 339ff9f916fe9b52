// The outbox push of 1,000 pending rows against a local fake upstream that accepts each sale, per row,
// against what a push that keeps every outcome durable cannot go below: one upstream round trip of the same
// request through the same client, then one synced commit of a one-row update on the same store.
#include <benchmark/benchmark.h>

#include <string>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "gateway/server.hpp"
#include "gateway/session.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/statement.hpp"
#include "platform/keychain.hpp"
#include "ratio.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "sync/push.hpp"
#include "sync/send.hpp"

namespace {

using tk::test::FakeReply;

// Sets up a signed-in server whose client talks to a local fake upstream and whose outbox lives in
// a temporary store, shared by the three benchmarks. The push benchmark queues kRows rows with the
// clock paused and then times one push_outbox over them. The other two send the same sale
// directly, one of them followed by a single-row update. For the figure main divides the push time
// by kRows and compares it with the round trip plus update.
constexpr int kRows = 1000;
// The amounts agree: 2000 thousandths of a unit at 4500 cents is 2 x 4500 = 9000, which is both
// the payment and the expected total.
const std::string kSale =
    R"({"lines":[{"item_id":"itm_1","quantity_milli":2000,"unit_price_cents":4500}],"payments":[{"method":"cash",)"
    R"("amount_cents":9000}],"expected_total_cents":9000,"offline":{"ref":"r","seq":1}})";

struct Fixture {
    tk::test::TempDir dir;
    tk::platform::MemoryKeychain keychain;
    tk::test::FakeUpstream fake;
    tk::gateway::Server server;
    // Three parts joined by dots, the middle one base64url JSON. Its u1 is the same user string
    // that the queued rows carry.
    std::string access = "h." + tk::base::base64url_encode(R"({"sub":"u1"})") + ".s";
    // Counts on across batches, so that refs do not repeat: the second batch begins at ref-1000.
    int next_ref = 0;

    Fixture() {
        fake.route("POST", "/companies/7/invoices", FakeReply::json(201, R"({"id":"inv_1","number":"B0100000001"})"));
        server.api_base = fake.base();
        server.client = tk::test::test_client();
        server.session.store = std::make_unique<tk::gateway::KeychainTokenStore>(keychain, "tk.bench");
        // The expiry lies 86400 seconds ahead, one day, so the token does not run out during the
        // runs.
        tk::gateway::store_tokens(server.session, {access, "r", tk::base::now_secs() + 86400, false});
        server.offline_store.conn = std::move(*tk::offline::open_offline_store(dir.path() / "offline.db", std::string(64, 'b')));
    }

    // Inserts the batch in one transaction, so that queueing does not cost a commit per row. The
    // lock ends with this function, before push_outbox is given the server.
    void queue_rows() {
        std::lock_guard lock(server.offline_store.conn_mutex);
        auto& conn = *server.offline_store.conn;
        (void)tk::offline::exec_batch(conn, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            tk::offline::NewOutboxRow row{"7", "u1", "invoice", "companies/7/invoices", kSale,
                                          "ref-" + std::to_string(next_ref++), i + 1, "2027-01-15T08:00:00Z", 9000, ""};
            (void)tk::offline::insert_outbox_row(conn, row);
        }
        (void)tk::offline::exec_batch(conn, "COMMIT");
    }
};

Fixture& fixture() {
    static Fixture* value = new Fixture();  // lives until the process ends
    return *value;
}

void BM_PushThousandRows(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Each iteration needs new rows, since the push before it has used up the pending ones;
        // the pause keeps the inserts out of the time.
        state.PauseTiming();
        f.queue_rows();
        state.ResumeTiming();
        tk::sync::push_outbox(f.server);
    }
    std::lock_guard lock(f.server.offline_store.conn_mutex);
    // Rows still pending turn the run into an error, and the reporter drops such runs, so a push
    // that stopped early cannot pass as a fast one.
    if (tk::offline::count_outbox(*f.server.offline_store.conn, "", "").pending != 0) state.SkipWithError("rows left");
}
BENCHMARK(BM_PushThousandRows)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneRoundTrip(benchmark::State& state) {
    auto& f = fixture();
    const std::string url = f.server.api_base + "/companies/7/invoices";
    for (auto _ : state) {
        auto answer = f.server.client->send(
            tk::sync::build_sync_request("POST", url, kSale, std::string("offline-ref"), f.access));
        if (!answer || answer->status != 201) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_OneRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OneRoundTripAndCommit(benchmark::State& state) {
    auto& f = fixture();
    const std::string url = f.server.api_base + "/companies/7/invoices";
    auto& conn = *f.server.offline_store.conn;
    // One row of its own, not pending, so that the push leaves it alone; made once, as the benchmark runs
    // this function more than once.
    static const std::int64_t id = [&] {
        std::lock_guard lock(f.server.offline_store.conn_mutex);
        tk::offline::NewOutboxRow row{"7", "u1", "invoice", "companies/7/invoices", kSale, "ref-reference", 1,
                                      "2027-01-15T08:00:00Z", 9000, ""};
        // If the insert fails the id becomes 0, and the check of changed rows in the loop is what
        // brings that to light.
        auto made = tk::offline::insert_outbox_row(conn, row).value_or(0);
        tk::offline::Statement(conn, "UPDATE outbox SET status = 'failed' WHERE id = ?1").bind(1, made).run();
        return made;
    }();
    // Static, so it goes on rising when the function is called again and each update writes a new
    // value.
    static std::int64_t attempts = 0;
    for (auto _ : state) {
        auto answer = f.server.client->send(
            tk::sync::build_sync_request("POST", url, kSale, std::string("offline-ref"), f.access));
        if (!answer || answer->status != 201) state.SkipWithError("round trip failed");
        // Taken after the answer has arrived, so the store is not locked during the network call.
        std::lock_guard lock(f.server.offline_store.conn_mutex);
        // No BEGIN surrounds this statement, so SQLite commits it on its own: one commit per
        // iteration.
        tk::offline::Statement update(conn, "UPDATE outbox SET attempts = ?2, answer = ?3 WHERE id = ?1");
        // An UPDATE that matches no row also succeeds, yet writes nothing; the count of changes
        // catches that.
        if (!update.bind(1, id).bind(2, ++attempts).bind(3, answer->body).run() ||
            sqlite3_changes(conn.get()) != 1)
            state.SkipWithError("commit failed");
    }
}
BENCHMARK(BM_OneRoundTripAndCommit)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // kRows is the number of units per iteration: a push of 1,200 ms is 1.2 ms per row, which
    // against a reference of 1.0 ms just meets 1.2. The different display units above do not
    // matter, as the reporter works in seconds.
    return tk::bench::run_with_figures(argc, argv,
                                       {{"outbox push, 1,000 rows: per row / one upstream round trip and one synced commit",
                                         "BM_PushThousandRows/real_time", "BM_OneRoundTripAndCommit/real_time", 1.2,
                                         kRows}});
}
