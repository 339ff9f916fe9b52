// Ingesting one catalog sync page of 10,000 items (parsing the answer, the upserts and the tombstones in one
// batch) against the same upserts through plain SQLite prepared statements on the same data, one transaction.
// A sync page carries changed records: each run writes the other of two versions of every item (its stock
// differs), so that no row is left alone as unchanged on either side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "offline/cache.hpp"
#include "offline/compact_text.hpp"
#include "offline/database.hpp"
#include "ratio.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync.hpp"

namespace {

// Builds one shared store and two versions of the same 10,000 items on first use, each version
// kept both as JSON values and as one dumped page body. The ingest benchmark starts from the body
// text and writes company "7"; the plain one starts from rows extracted before its loop and writes
// company "8" into the same items table. Both loops flip between the versions. At the end main
// finds the two by their registered names and prints the ratio of their times.
constexpr int kItems = 10'000;

// Versions 0 and 1 of an item differ by 1 in on_hand_milli, 120000 against 120001, and in nothing
// else. Item 17 gets barcode 7460001100017 and is inactive, since 17 % 17 is 0; adding 100000
// keeps the barcode at 13 digits for every i below kItems.
nlohmann::json make_item(int i, int version) {
    return {{"id", "itm_" + std::to_string(i)},
            {"name", "Artículo de prueba número " + std::to_string(i)},
            {"number", i},
            {"barcode", "7460001" + std::to_string(100000 + i)},
            {"category_id", "cat_" + std::to_string(i % 40)},
            {"price_cents", 4500 + i},
            {"is_active", i % 17 != 0},
            {"tracks_inventory", true},
            {"on_hand_milli", 120000 + version}};
}

struct Fixture {
    tk::test::TempDir dir;
    tk::offline::OfflineStore store;
    std::string page_bodies[2];
    std::vector<nlohmann::json> items[2];

    Fixture() {
        store.conn = std::move(*tk::offline::open_offline_store(dir.path() / "offline.db", std::string(64, 'c')));
        for (int version = 0; version < 2; ++version) {
            // The items list is the one that gets content. json::array() is spelled out because a
            // bare {} would not become an empty array.
            nlohmann::json page{{"items", nlohmann::json::array()},
                                {"clients", nlohmann::json::array()},
                                {"tombstones", {{"items", nlohmann::json::array()}, {"clients", nlohmann::json::array()}}},
                                {"cursor", "r2"},
                                {"as_of", "2027-01-15T08:00:00Z"}};
            for (int i = 0; i < kItems; ++i) {
                items[version].push_back(make_item(i, version));
                page["items"].push_back(items[version].back());
            }
            page_bodies[version] = page.dump();
        }
    }
};

// The static is built at the first call, which both benchmarks make before their loop, so the
// setup is not timed.
Fixture& fixture() {
    static Fixture* value = new Fixture();  // lives until the process ends
    return *value;
}

void BM_IngestSyncPage(benchmark::State& state) {
    auto& f = fixture();
    int version = 0;
    for (auto _ : state) {
        tk::offline::MemberSpans members;
        // XOR with 1 turns 0 into 1 and 1 into 0, so the first iteration takes version 1. The body
        // is still text at this point, which puts parsing inside the measured work.
        auto text = tk::offline::compact_text(f.page_bodies[version ^= 1], &members);
        if (!text) state.SkipWithError("the page does not parse");
        tk::sync::apply_catalog_page(f.store, "7", tk::sync::CatalogPage(*text, members));
    }
}
// UseRealTime adds "/real_time" to the registered name, and main looks for exactly that name;
// without it the figure would print as not measured.
BENCHMARK(BM_IngestSyncPage)->UseRealTime()->Unit(benchmark::kMillisecond);

// The plain form: the row values taken out of the items beforehand, one prepared statement, one transaction.
void BM_PlainPreparedUpserts(benchmark::State& state) {
    auto& f = fixture();
    // Owns its strings, because the binds below hand SQLite bare pointers into them.
    struct Row {
        std::string id, name, barcode, category, body;
        std::int64_t number;
        int active;
    };
    std::vector<Row> versions[2];
    for (int version = 0; version < 2; ++version)
        for (const auto& item : f.items[version])
            versions[version].push_back({item["id"], item["name"], item["barcode"], item["category_id"],
                                         tk::offline::compact_json(item), item["number"].get<std::int64_t>(),
                                         item["is_active"].get<bool>() ? 1 : 0});
    sqlite3* db = f.store.conn->get();
    sqlite3_stmt* upsert = nullptr;
    // Prepared once for all iterations. As the versions differ in stock alone, body is the one
    // column whose value changes on an update.
    sqlite3_prepare_v2(db,
                       "INSERT INTO items (company, id, name, barcode, number, category_id, active, body) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(company, id) DO UPDATE SET "
                       "name = excluded.name, barcode = excluded.barcode, number = excluded.number, "
                       "category_id = excluded.category_id, active = excluded.active, body = excluded.body",
                       -1, &upsert, nullptr);
    int version = 0;
    for (auto _ : state) {
        // Without the explicit transaction each step would commit by itself, 10,000 commits per
        // iteration.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& row : versions[version ^= 1]) {
            // SQLITE_STATIC means SQLite does not copy the bytes, so they must stay in place until
            // the step is done; versions is not changed once the loop starts. Company "8" keeps
            // these rows from meeting those of "7" on the (company, id) key.
            sqlite3_bind_text(upsert, 1, "8", 1, SQLITE_STATIC);
            sqlite3_bind_text(upsert, 2, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_text(upsert, 3, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
            sqlite3_bind_text(upsert, 4, row.barcode.data(), static_cast<int>(row.barcode.size()), SQLITE_STATIC);
            sqlite3_bind_int64(upsert, 5, row.number);
            sqlite3_bind_text(upsert, 6, row.category.data(), static_cast<int>(row.category.size()), SQLITE_STATIC);
            sqlite3_bind_int(upsert, 7, row.active);
            sqlite3_bind_text(upsert, 8, row.body.data(), static_cast<int>(row.body.size()), SQLITE_STATIC);
            if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("upsert failed");
            // A statement that has been stepped must be reset before SQLite accepts new bindings
            // for the next row.
            sqlite3_reset(upsert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(upsert);
}
BENCHMARK(BM_PlainPreparedUpserts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Both sides write 10,000 items per iteration, so the times are compared undivided: 30 ms
    // against 20 ms would just meet 1.5.
    return tk::bench::run_with_figures(argc, argv,
                                       {{"catalog sync page, 10,000 items / plain prepared upserts",
                                         "BM_IngestSyncPage/real_time", "BM_PlainPreparedUpserts/real_time", 1.5}});
}
