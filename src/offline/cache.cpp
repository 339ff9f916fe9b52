#include "offline/cache.hpp"

#include <sqlite3.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "offline/database.hpp"
#include "offline/statement.hpp"

namespace tk::offline {

namespace {

constexpr std::int64_t company_memo_secs = 60;

bool bool_field(const nlohmann::json& value, const char* field, bool fallback) {
    if (!value.is_object()) return fallback;
    auto it = value.find(field);
    if (it == value.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

// One transaction over the list; a failed element is dropped and the next one follows. When the
// transaction cannot begin, each element is written on its own.
template <class BindRow>
void upsert_rows(Connection& conn, std::string_view sql, std::string_view company,
                 const std::vector<nlohmann::json>& list, BindRow bind_row) {
    bool in_transaction = exec_batch(conn, "BEGIN DEFERRED").has_value();
    Statement upsert(conn, sql);
    for (const auto& element : list) {
        upsert.bind(1, company);
        bind_row(upsert, element);
        upsert.run();
        upsert.reset();
    }
    if (in_transaction && !exec_batch(conn, "COMMIT")) exec_batch(conn, "ROLLBACK");
}

}  // namespace

std::string make_cache_key(const std::vector<std::string>& segments, std::string_view query) {
    std::string key;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) key += '/';
        key += segments[i];
    }
    key += query;
    return key;
}

std::string json_text_field(const nlohmann::json& value, std::string_view field) {
    if (!value.is_object()) return {};
    auto it = value.find(field);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::int64_t json_number_field(const nlohmann::json& value) { return json_integer_field(value, "number"); }

std::int64_t json_integer_field(const nlohmann::json& value, std::string_view field) {
    if (!value.is_object()) return 0;
    auto it = value.find(field);
    if (it == value.end()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto number = it->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(number) : 0;
    }
    return 0;  // fractions and exponents (12.0 too), and every other type
}

std::string compact_json(const nlohmann::json& value) {
    // nlohmann's objects are sorted maps: dump() writes keys in ascending byte order.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void touch_company(OfflineStore& store, std::string_view company, std::int64_t now) {
    {
        std::lock_guard guard(store.seen_mutex);
        auto it = store.seen.find(std::string(company));
        // A recorded time later than now (the clock went back) also counts as recent.
        if (it != store.seen.end() && now - it->second < company_memo_secs) return;
        store.seen[std::string(company)] = now;
    }
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return;
    kv_set(*store.conn, "company:" + std::string(company), std::to_string(now));
}

void cache_upstream_answer(OfflineStore& store, std::string_view company, const std::vector<std::string>& segments,
                           std::string_view cache_key, std::string_view body) {
    if (body.size() > max_cached_answer) return;
    if (!base::is_valid_utf8(body)) return;
    auto parsed = base::parse_json_bounded(body);
    if (!parsed) return;

    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return;
    cache_put(*store.conn, cache_key, company, body);
    if (segments.size() != 3 || segments[0] != "companies" || !parsed->is_object()) return;
    auto data = parsed->find("data");
    if (data == parsed->end() || !data->is_array()) return;
    const auto& rows = data->get_ref<const nlohmann::json::array_t&>();  // no copy under the lock
    if (segments[2] == "clients") upsert_clients(*store.conn, company, rows);
    if (segments[2] == "items") upsert_items(*store.conn, company, rows);
}

void cache_null_answer(OfflineStore& store, std::string_view cache_key, std::string_view company) {
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return;
    cache_put(*store.conn, cache_key, company, "null");
}

void upsert_items(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& items) {
    upsert_rows(conn,
                "INSERT INTO items (company, id, name, barcode, number, category_id, active, body) VALUES (?1, ?2, "
                "?3, ?4, ?5, ?6, ?7, ?8)\n"
                "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, barcode = excluded.barcode, number = "
                "excluded.number,\n"
                "category_id = excluded.category_id, active = excluded.active, body = excluded.body",
                company, items, [](Statement& row, const nlohmann::json& item) {
                    row.bind(2, json_text_field(item, "id"))
                        .bind(3, json_text_field(item, "name"))
                        .bind(4, json_text_field(item, "barcode"))
                        .bind(5, json_number_field(item))
                        .bind(6, json_text_field(item, "category_id"))
                        .bind(7, std::int64_t{bool_field(item, "is_active", true)})
                        .bind(8, compact_json(item));
                });
}

void upsert_clients(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& clients) {
    upsert_rows(conn,
                "INSERT INTO clients (company, id, name, document, number, final, active, body) VALUES (?1, ?2, "
                "?3, ?4, ?5, ?6, ?7, ?8)\n"
                "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, document = excluded.document, number "
                "= excluded.number,\n"
                "final = excluded.final, active = excluded.active, body = excluded.body",
                company, clients, [](Statement& row, const nlohmann::json& client) {
                    // All three names always, so empty ones leave their spaces.
                    std::string name = json_text_field(client, "name") + " " +
                                       json_text_field(client, "commercial_name") + " " +
                                       json_text_field(client, "display_name");
                    row.bind(2, json_text_field(client, "id"))
                        .bind(3, name)
                        .bind(4, json_text_field(client, "document_number"))
                        .bind(5, json_number_field(client))
                        .bind(6, std::int64_t{bool_field(client, "is_final_consumer", false)})
                        .bind(7, std::int64_t{bool_field(client, "is_active", true)})
                        .bind(8, compact_json(client));
                });
}

}  // namespace tk::offline
