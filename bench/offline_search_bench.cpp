// Offline item searches over a catalog of 10,000 and 100,000 items (in one transaction, as a catalog page
// writes them), against the same search on SQLite's ASCII-only LIKE as the reference of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/database.hpp"
#include "offline/statement.hpp"
#include "ratio.hpp"

namespace {

using namespace tk::offline;
namespace fs = std::filesystem;

// Fills one temporary database per catalog size with items of company "7" and keeps it for all
// benchmarks of that size. The item search goes through answer_offline_get with a path and a raw
// query string, while the reference runs its own SELECT on the same connection and parses the
// bodies it gets. The item search also times each query itself to report a median as the p50
// counter. From the runs at 100,000 items main prints two median times and one ratio.
struct Catalog {
    fs::path dir;
    OfflineStore store;

    explicit Catalog(int size) {
        // Process id and size are both in the name, so two processes, or the two sizes within one,
        // get separate folders.
        dir = fs::temp_directory_path() / ("tk-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size));
        fs::create_directories(dir);
        store.conn = std::move(*open_offline_store(dir / "offline.db", std::string(64, 'b')));
        const char* words[] = {"Agua", "Piña", "Banana", "Café", "Té", "Ñoquis", "Galletas", "Jugo"};
        std::vector<nlohmann::json> items;
        for (int i = 0; i < size; ++i) {
            // Item 12345 becomes "Piña 12345", as 12345 % 8 is 1, with barcode 7791012345, and is
            // inactive because 12345 % 5 is 0. In the catalog of 100,000 each word names 12,500
            // items.
            items.push_back({{"id", "i" + std::to_string(i)},
                             {"name", std::string(words[i % 8]) + " " + std::to_string(i)},
                             {"number", i},
                             {"barcode", "779" + std::to_string(1000000 + i)},
                             {"category_id", "c" + std::to_string(i % 20)},
                             {"is_active", i % 5 != 0},
                             {"price_cents", 1000 + i}});
        }
        std::lock_guard guard(store.conn_mutex);
        upsert_items(*store.conn, "7", items);
    }
    ~Catalog() {
        // Members are destroyed after this body, so without the reset the database would still be
        // open while its folder is removed.
        store.conn.reset();
        fs::remove_all(dir);
    }
};

Catalog& catalog(int size) {
    static std::map<int, std::unique_ptr<Catalog>> catalogs;
    // A new size gets a null entry here and is filled just below. The benchmarks call this before
    // their loop, which keeps the filling out of the measured time.
    auto& entry = catalogs[size];
    if (!entry) entry = std::make_unique<Catalog>(size);
    return *entry;
}

const std::vector<std::string> items_path = {"companies", "7", "items"};

void BM_OfflineItemSearch(benchmark::State& state, const char* query) {
    auto& store = catalog(static_cast<int>(state.range(0))).store;
    // The library reports a mean per run, so a median needs every single duration.
    std::vector<double> seconds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto answer = answer_offline_get(store, items_path, query);
        benchmark::DoNotOptimize(answer);
        // The clock is read while answer still exists, so freeing it is not part of the sample.
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Puts the middle element in its sorted place without sorting the rest. With 5 samples that is
    // index 2, with 4 also index 2, the upper of the two middle ones.
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    state.counters["p50"] = seconds.empty() ? 0 : seconds[seconds.size() / 2];
}

// The reference: the same text search on SQLite's own ASCII-only LIKE, without lower(): what the search
// costs beyond the engine's scan, sort and the parsing of the bodies.
void BM_AsciiLikeReference(benchmark::State& state) {
    auto& store = catalog(static_cast<int>(state.range(0))).store;
    for (auto _ : state) {
        std::lock_guard guard(store.conn_mutex);
        Statement select(*store.conn,
                         "SELECT body FROM items WHERE company = ?1\n"
                         "AND (?2 = '' OR name LIKE ?3 OR barcode LIKE ?3 OR number = ?4)\n"
                         "AND (?5 = '' OR barcode = ?5)\n"
                         "AND (?6 = '' OR category_id = ?6)\n"
                         "AND (?7 = 0 OR active = 1)\n"
                         "ORDER BY name COLLATE NOCASE LIMIT ?8");
        // LIKE folds the ASCII P, so "%piña%" finds "Piña 1", while ñ has to match exactly. The
        // number -1 matches no item, as numbers start at 0.
        select.bind(1, "7").bind(2, "piña").bind(3, "%piña%").bind(4, std::int64_t{-1}).bind(5, "").bind(6, "");
        // With ?7 at 0 inactive items stay in; the limit keeps the parsing below to 60 bodies at
        // most.
        select.bind(7, std::int64_t{0}).bind(8, std::int64_t{60});
        std::vector<nlohmann::json> out;
        while (select.step() == SQLITE_ROW) out.push_back(*parse_json(select.text(0)));
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_AsciiLikeReference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfflineItemSearch, first_page, "")->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// %C3%B1 is ñ in UTF-8, percent-encoded as in a URL.
BENCHMARK_CAPTURE(BM_OfflineItemSearch, text_pina, "?search=pi%C3%B1a")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
// Of the 12,500 "Agua" items among 100,000, the 2,500 whose number divides by 5 are inactive,
// leaving 10,000.
BENCHMARK_CAPTURE(BM_OfflineItemSearch, text_ascii, "?search=agua&status=active")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
// The catalog of 10,000 ends at number 9999, so item 12345 exists in the larger one alone.
BENCHMARK_CAPTURE(BM_OfflineItemSearch, number, "?search=%2312345")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string search = "BM_OfflineItemSearch/text_pina/100000";
    // "#12345" walks every row: what a search that finds few rows costs.
    const std::string walk = "BM_OfflineItemSearch/number/100000";
    // Absolute targets are in seconds, so 0.015 is 15 ms. The last figure names no counter and
    // compares mean real times, because the reference records no p50.
    return tk::bench::run_with_figures(
        argc, argv,
        {{"offline item search, 100,000 items: p50 per query (\"piña\")", search, "", 0.015, 1, "p50"},
         {"offline item search, 100,000 items: p50 per query (\"#12345\", every row read)", walk, "", 0.015, 1,
          "p50"},
         {"offline item search, 100,000 items / the same LIKE query on plain SQLite", search,
          "BM_AsciiLikeReference/100000", 3}});
}
