/*
 * Keeps the local store usable without a connection: a timed loop probes the service while
 * offline, and while online runs passes that push the outbox, refresh cached reference answers and
 * pull catalog changes. Within a pass the order matters, because the reference refresh stores the
 * settings and cash shift that the catalog step reads back from the store. The online flag is
 * re-read between steps, and a pass ends early once it is down. sync_gate admits one pass at a
 * time, while conn_mutex guards the database connection and is taken here for short stretches, not
 * across a network call. The connection may be absent, so it is checked after locking.
 */
#include "sync/sync.hpp"

#include <set>

#include "base/text.hpp"
#include "base/time.hpp"
#include "gateway/session.hpp"
#include "gateway/upstream.hpp"
#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/compact_text.hpp"
#include "offline/database.hpp"
#include "offline/statement.hpp"
#include "server/proxy.hpp"
#include "sync/push.hpp"
#include "sync/send.hpp"

namespace tk::sync {

using namespace offline;

namespace {

constexpr std::chrono::seconds kProbeTimeout{5};
constexpr std::chrono::seconds kFirstWait{3};
constexpr std::chrono::seconds kOnlineWait{60};
constexpr std::chrono::seconds kOfflineWait{10};
constexpr std::int64_t kRecentSeconds = 604'800;  // seven days

std::int64_t now() { return static_cast<std::int64_t>(base::now_secs()); }

bool is_online(const gateway::Server& server) { return server.offline_store.online.load(); }

// One upstream path: its decoded segments and its query ("?..." or ""). The segments are percent-encoded
// in the URL, so an identifier can never reach another path or add a query; the cache key keeps them as the
// relay does.
struct ApiPath {
    std::vector<std::string> segments;
    std::string query;

    std::string cache_key() const { return make_cache_key(segments, query); }
    std::string url_path() const { return "/" + server::encode_path_segments(segments) + query; }
};

// The list is fetched in order and abandoned at the first failed send. The settings and the
// current cash shift stand first, so a run cut short later has still asked for the two answers
// that offline_selling_allowed and sync_catalog read back. The two payment-methods entries differ
// in their query and are cached under separate keys.
std::vector<ApiPath> reference_paths(std::string_view company) {
    std::string c(company);
    return {
        {{"companies", c, "settings"}, ""},
        {{"companies", c, "cash-shifts", "current"}, ""},
        {{"companies", c}, ""},
        {{"companies", c, "me"}, ""},
        {{"companies", c, "custom-fields"}, ""},
        {{"companies", c, "units"}, ""},
        {{"companies", c, "categories"}, "?active=true"},
        {{"companies", c, "payment-methods"}, "?use=sales"},
        {{"companies", c, "payment-methods"}, ""},
        {{"companies", c, "bank-accounts"}, ""},
        {{"companies", c, "promotions", "current"}, ""},
        {{"me"}, ""},
        {{"companies"}, ""},
        {{"business-types"}, ""},
    };
}

// Collects the price lists named by stored clients; json_extract gives SQL NULL for a missing
// member as well as for a JSON null, so one test drops both.
std::vector<std::string> price_list_ids(OfflineStore& store, std::string_view company) {
    std::lock_guard lock(store.conn_mutex);
    if (!store.conn) return {};
    Statement select(*store.conn,
                     "SELECT DISTINCT json_extract(body, '$.price_list_id') FROM clients\n"
                     "WHERE company = ?1 AND json_extract(body, '$.price_list_id') IS NOT NULL");
    select.bind(1, company);
    return query_text_column(select);
}

// The companies used in the last seven days, narrowed to those of the cached "companies" answer when one
// is cached.
std::vector<std::string> recent_companies(OfflineStore& store, std::int64_t now) {
    // An unset filter and an empty one differ: with no cached list every recent company passes,
    // while a cached empty list lets none through.
    std::optional<std::set<std::string>> filter;
    if (auto cached = cached_json(store, "companies")) {
        const nlohmann::json* list = nullptr;
        // Both shapes are accepted, a bare array and an object holding it under "data". The
        // pointer looks into cached, so it must not be used beyond this block.
        if (cached->is_array()) list = &*cached;
        else if (cached->is_object() && cached->contains("data") && (*cached)["data"].is_array()) list = &(*cached)["data"];
        if (list) {
            filter.emplace();
            for (const auto& element : *list)
                if (auto id = json_id_field(element)) filter->insert(*id);
        }
    }
    std::vector<std::string> kept;
    std::lock_guard lock(store.conn_mutex);
    if (!store.conn) return kept;
    // "company:" is 8 characters long, so substr from 9 (SQLite counts from 1) yields the bare
    // identifier.
    Statement select(*store.conn, "SELECT substr(key, 9) FROM kv WHERE key LIKE 'company:%'");
    for (auto& company : query_text_column(select)) {
        auto seen = kv_get(*store.conn, "company:" + company);
        // A missing or unreadable time counts as 0, which falls outside the window. With now at
        // 1,000,000 the cutoff is 395,200: a company seen at 395,200 is dropped, one seen at
        // 395,201 is kept.
        std::int64_t at = seen ? base::parse_i64(*seen).value_or(0) : 0;
        if (at > now - kRecentSeconds && (!filter || filter->contains(company))) kept.push_back(std::move(company));
    }
    return kept;
}

// The result points into value and is valid as long as value lives unchanged; a non-object or an
// absent name gives nullptr.
const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The strings of a compact JSON array, in order; other elements are skipped.
std::vector<std::string> compact_string_list(const CompactValue& list) {
    std::vector<std::string> out;
    for (const auto& element : list.elements())
        if (element.is_string()) out.push_back(element.string_or_empty());
    return out;
}

// Empty parts are left out: cursor "9" and warehouse "w" give "since=9&warehouse_id=w", warehouse
// alone gives "warehouse_id=w", neither gives "".
std::string sync_query(std::string_view cursor, std::string_view warehouse) {
    std::string query;
    if (!cursor.empty()) query = "since=" + base::form_encode(cursor);
    if (!warehouse.empty()) {
        if (!query.empty()) query += '&';
        query += "warehouse_id=" + base::form_encode(warehouse);
    }
    return query;
}

// Pulls the company's catalog changes page by page; true when the last page arrived and its keys are written.
bool sync_catalog(gateway::Server& server, const std::string& company) {
    auto& store = server.offline_store;
    std::string warehouse;
    // Without a stored shift, or with one whose register has no warehouse string, the request
    // carries no warehouse_id.
    if (auto shift = answer_offline_get(store, {"companies", company, "cash-shifts", "current"}, "")) {
        auto pointer = nlohmann::json::json_pointer("/register/warehouse_id");
        if (shift->contains(pointer) && (*shift)[pointer].is_string()) warehouse = (*shift)[pointer].get<std::string>();
    }
    std::string cursor;
    {
        std::lock_guard lock(store.conn_mutex);
        if (store.conn) cursor = kv_get(*store.conn, "cursor:" + company).value_or("");
    }
    const std::string base_path =
        "/" + server::encode_path_segments({"companies", company, "sync"}) + "?" + sync_query(cursor, warehouse);

    std::string page;
    std::set<std::string> pages_seen;
    for (;;) {
        // Further pages repeat the starting cursor and warehouse, so the query stays the same but
        // for the page: "?since=9" becomes "?since=9&page=2".
        std::string path = page.empty() ? base_path : base_path + "&page=" + base::form_encode(page);
        auto answer = send_upstream(server, "GET", path);
        if (!answer) {
            note_send_failure(server, answer.error());
            return false;
        }
        // A refusal is still an answer, so it is not noted as a send failure; the caller can go on
        // to the next company.
        if (answer->status != 200) return false;
        // A page that is not JSON reads as null: nothing to write, and no next page.
        MemberSpans members;
        std::string text = compact_text(answer->body, &members).value_or("null");
        CatalogPage catalog(text, members);
        // Pages are stored as they arrive, but the cursor is not moved until the last one. A sync
        // broken off at page 3 starts again from the old cursor, and pages 1 and 2 are written a
        // second time.
        apply_catalog_page(store, company, catalog);
        if (catalog.next_page && catalog.next_page->is_string()) {
            page = catalog.next_page->string_or_empty();
            // A page that is empty or was already asked for would loop forever: the sync stops unfinished.
            if (page.empty() || !pages_seen.insert(page).second) return false;
            continue;
        }
        std::string next_cursor = catalog.cursor ? catalog.cursor->string_or_empty() : "";
        std::string as_of = catalog.as_of ? catalog.as_of->string_or_empty() : "";
        std::lock_guard lock(store.conn_mutex);
        if (store.conn) {
            kv_set(*store.conn, "cursor:" + company, next_cursor);
            kv_set(*store.conn, "synced:" + company, std::to_string(now()));
            kv_set(*store.conn, "synced_at:" + company, as_of);
        }
        return true;
    }
}

// Reads the settings from the local store. Anything but a stored boolean true, including no
// settings at all, means no.
bool offline_selling_allowed(OfflineStore& store, const std::string& company) {
    auto settings = answer_offline_get(store, {"companies", company, "settings"}, "");
    if (!settings) return false;
    const auto* enabled = member(*settings, "offline_sales_enabled");
    return enabled && enabled->is_boolean() && enabled->get<bool>();
}

void sync_pass_holding_gate(gateway::Server& server) {
    if (!gateway::read_session(server.session)) return;
    // The outbox goes ahead of the reads, so the answers cached below are requested after the
    // push.
    push_outbox(server);
    if (!is_online(server)) return;
    auto& store = server.offline_store;
    for (const auto& company : recent_companies(store, now())) {
        refresh_company_cache(server, company);
        // The refresh returns no result, so the flag is what tells this loop to stop.
        if (!is_online(server)) return;
        if (!offline_selling_allowed(store, company)) continue;
        // A sync that fails while the service is still reachable costs this company its update,
        // not the others; going offline ends the pass before last_sync is written.
        if (!sync_catalog(server, company) && !is_online(server)) return;
    }
    std::lock_guard lock(store.conn_mutex);
    if (store.conn) kv_set(*store.conn, "last_sync", std::to_string(now()));
}

}  // namespace

// The spans must belong to this very text, as when one compact_text call produced both. A member
// the page lacks stays unset.
CatalogPage::CatalogPage(std::string_view page, const MemberSpans& members)
    : items(spanned_member(page, members, "items")),
      clients(spanned_member(page, members, "clients")),
      tombstones(spanned_member(page, members, "tombstones")),
      next_page(spanned_member(page, members, "next_page")),
      cursor(spanned_member(page, members, "cursor")),
      as_of(spanned_member(page, members, "as_of")) {}

void apply_catalog_page(OfflineStore& store, std::string_view company, const CatalogPage& page) {
    std::vector<std::string> dead_items, dead_clients;
    if (page.tombstones) {
        if (auto list = page.tombstones->member("items")) dead_items = compact_string_list(*list);
        if (auto list = page.tombstones->member("clients")) dead_clients = compact_string_list(*list);
    }
    std::lock_guard lock(store.conn_mutex);
    if (!store.conn) return;
    // Declared after the lock, so the batch is destroyed first, while conn_mutex is still held.
    WriteBatch batch(*store.conn);
    if (page.items && page.items->is_array()) upsert_items(*store.conn, company, *page.items);
    if (page.clients && page.clients->is_array()) upsert_clients(*store.conn, company, *page.clients);
    // Deletions run after the upserts, so an identifier listed both as changed and as a tombstone
    // ends up deleted.
    auto bury = [&](std::string_view sql, const std::vector<std::string>& ids) {
        Statement remove(*store.conn, sql);
        for (const auto& id : ids) {
            remove.bind(1, company).bind(2, id);
            (void)remove.run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            remove.reset();
        }
    };
    bury("DELETE FROM items WHERE company = ?1 AND id = ?2", dead_items);
    bury("DELETE FROM clients WHERE company = ?1 AND id = ?2", dead_clients);
}

// Reports without touching the online flag, which sync_loop sets. Any 2xx counts: 204 is online,
// 503 is not.
bool probe_online(gateway::Server& server) {
    gateway::UpstreamRequest request;
    request.method = "GET";
    request.url = server.api_base + "/health";
    request.timeout = kProbeTimeout;
    auto answer = server.client->send(request);
    return answer && answer->status >= 200 && answer->status <= 299;
}

// The stop token is looked at between rounds, so a request made during a pass or a sleep takes
// effect when that ends. Offline, the loop probes again after 10 seconds; online, passes are 60
// seconds apart, plus the time they take.
void sync_loop(gateway::Server& server, runtime::Clock& clock, std::stop_token stop) {
    clock.sleep_for(kFirstWait);
    while (!stop.stop_requested()) {
        if (!is_online(server) && probe_online(server)) server.offline_store.online.exchange(true);
        if (is_online(server)) run_sync_pass(server);
        clock.sleep_for(is_online(server) ? kOnlineWait : kOfflineWait);
    }
}

void run_sync_pass(gateway::Server& server) {
    // Trying instead of waiting makes a second caller return at once while a pass is running,
    // without a pass of its own.
    std::unique_lock gate(server.offline_store.sync_gate, std::try_to_lock);
    if (!gate.owns_lock()) return;
    sync_pass_holding_gate(server);
}

void refresh_company_cache(gateway::Server& server, std::string_view company) {
    auto& store = server.offline_store;
    auto paths = reference_paths(company);
    // These identifiers come from clients already stored. Since the catalog is pulled after this
    // refresh, a price list first named by a newly pulled client is fetched in the next pass.
    for (auto& id : price_list_ids(store, company))
        paths.push_back({{"companies", std::string(company), "price-lists", std::move(id)}, ""});
    for (const auto& path : paths) {
        auto answer = send_upstream(server, "GET", path.url_path());
        if (!answer) {
            note_send_failure(server, answer.error());
            return;
        }
        // A 204 is cached as a null answer; for other statuses nothing is written here.
        if (answer->status == 200)
            cache_upstream_answer(store, company, path.segments, path.cache_key(), answer->body);
        else if (answer->status == 204)
            cache_null_answer(store, path.cache_key(), company);
    }
}

std::vector<std::string> json_string_list(const nlohmann::json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& value : list)
        if (value.is_string()) out.push_back(value.get<std::string>());
    return out;
}

// Gathers the rows before returning, so a caller may run further statements while walking the
// list. Any step result other than a row ends it.
std::vector<std::string> query_text_column(Statement& statement) {
    std::vector<std::string> out;
    while (statement.step() == SQLITE_ROW) {
        // The type is checked before reading because SQLite would convert a number to text: a
        // price list id stored as 5 is skipped, not read as "5".
        if (statement.column_type(0) != SQLITE_TEXT) continue;
        auto text = statement.text(0);
        if (text && base::is_valid_utf8(*text)) out.push_back(std::move(*text));
    }
    return out;
}

// A numeric id gives nullopt, so recent_companies leaves such an element out of its filter.
std::optional<std::string> json_id_field(const nlohmann::json& value) {
    const auto* id = member(value, "id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace tk::sync
