#include "offline/cache.hpp"

#include <sqlite3.h>

#include <array>
#include <optional>

#include "base/json.hpp"
#include "base/text.hpp"
#include "offline/compact_text.hpp"
#include "offline/database.hpp"
#include "offline/statement.hpp"

namespace tk::offline {

namespace {

constexpr std::int64_t company_memo_secs = 60;

// The members of a listed item or client that its row indexes, taken as the walk over the list meets them.
// The texts are views of the element's own text (or of this object, for a string with escapes), so a
// RowFields stays where it is made.
class RowFields {
public:
    enum Text { id, name, commercial_name, display_name, barcode, document_number, category_id, text_count };
    std::int64_t number = 0;
    std::optional<bool> is_active, is_final_consumer;

    RowFields() = default;
    RowFields(const RowFields&) = delete;
    RowFields& operator=(const RowFields&) = delete;

    void take(std::string_view key, const CompactValue& value) {
        if (key == "id") take(id, value);
        else if (key == "name") take(name, value);
        else if (key == "commercial_name") take(commercial_name, value);
        else if (key == "display_name") take(display_name, value);
        else if (key == "barcode") take(barcode, value);
        else if (key == "document_number") take(document_number, value);
        else if (key == "category_id") take(category_id, value);
        else if (key == "number") number = value.integer_or_zero();
        else if (key == "is_active") is_active = value.boolean();
        else if (key == "is_final_consumer") is_final_consumer = value.boolean();
    }

    // Ready for the next element (the scratch space of decoded strings is kept).
    void clear() {
        texts_.fill({});
        number = 0;
        is_active.reset();
        is_final_consumer.reset();
    }

    std::string_view operator[](Text text) const { return texts_[text]; }

private:
    std::array<std::string_view, text_count> texts_;
    std::array<std::string, text_count> decoded_;

    void take(Text text, const CompactValue& value) { texts_[text] = value.string_view_or_empty(decoded_[text]); }
};

// A failed element is dropped and the next one follows. The caller holds a WriteBatch around it, so the
// rows of one list commit together. A row whose stored values would not change is left alone (the
// statements' WHERE): a list read again as it was then writes no page, and its commit syncs nothing.
template <class BindRow>
void upsert_rows(Connection& conn, std::string_view sql, std::string_view company, const CompactValue& list,
                 BindRow bind_row) {
    Statement upsert(conn, sql);
    RowFields fields;
    list.for_each_element([&](std::string_view key, const CompactValue& value) { fields.take(key, value); },
                          [&](const CompactValue& element) {
                              upsert.bind_in_place(1, company);
                              bind_row(upsert, element, fields);
                              upsert.run();
                              upsert.reset();
                              fields.clear();
                          });
}

// The objects as one compact JSON array, so that they are written the way a list page's elements are.
std::string compact_list(const std::vector<nlohmann::json>& list) {
    std::string out = "[";
    for (const auto& element : list) {
        if (out.size() > 1) out += ',';
        out += compact_json(element);
    }
    return out + "]";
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
    // What the one pass writes is UTF-8 already; only a body it leaves out is checked apart.
    MemberSpans members;
    auto compact = compact_text_one_pass(body, &members);
    if (!compact && base::is_valid_utf8(body)) compact = compact_text_parsed(body, &members);
    if (!compact) return;

    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return;
    // The answer and the rows it lists commit together.
    WriteBatch batch(*store.conn);
    cache_put(*store.conn, cache_key, company, body);
    if (segments.size() != 3 || segments[0] != "companies") return;
    auto data = spanned_member(*compact, members, "data");
    if (!data || !data->is_array()) return;
    if (segments[2] == "clients") upsert_clients(*store.conn, company, *data);
    if (segments[2] == "items") upsert_items(*store.conn, company, *data);
}

void cache_null_answer(OfflineStore& store, std::string_view cache_key, std::string_view company) {
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return;
    cache_put(*store.conn, cache_key, company, "null");
}

void upsert_items(Connection& conn, std::string_view company, const CompactValue& items) {
    upsert_rows(conn,
                "INSERT INTO items (company, id, name, barcode, number, category_id, active, body) VALUES (?1, ?2, "
                "?3, ?4, ?5, ?6, ?7, ?8)\n"
                "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, barcode = excluded.barcode, number = "
                "excluded.number,\n"
                "category_id = excluded.category_id, active = excluded.active, body = excluded.body\n"
                "WHERE body IS NOT excluded.body OR name IS NOT excluded.name OR barcode IS NOT excluded.barcode\n"
                "OR number IS NOT excluded.number OR category_id IS NOT excluded.category_id\n"
                "OR active IS NOT excluded.active",
                company, items, [](Statement& row, const CompactValue& item, const RowFields& fields) {
                    row.bind_in_place(2, fields[RowFields::id])
                        .bind_in_place(3, fields[RowFields::name])
                        .bind_in_place(4, fields[RowFields::barcode])
                        .bind(5, fields.number)
                        .bind_in_place(6, fields[RowFields::category_id])
                        .bind(7, std::int64_t{fields.is_active.value_or(true)})
                        .bind_in_place(8, item.text());
                });
}

void upsert_clients(Connection& conn, std::string_view company, const CompactValue& clients) {
    upsert_rows(conn,
                "INSERT INTO clients (company, id, name, document, number, final, active, body) VALUES (?1, ?2, "
                "?3, ?4, ?5, ?6, ?7, ?8)\n"
                "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, document = excluded.document, number "
                "= excluded.number,\n"
                "final = excluded.final, active = excluded.active, body = excluded.body\n"
                "WHERE body IS NOT excluded.body OR name IS NOT excluded.name OR document IS NOT excluded.document\n"
                "OR number IS NOT excluded.number OR final IS NOT excluded.final OR active IS NOT excluded.active",
                company, clients, [](Statement& row, const CompactValue& client, const RowFields& fields) {
                    // All three names always, so empty ones leave their spaces.
                    std::string name = std::string(fields[RowFields::name]) + " " +
                                       std::string(fields[RowFields::commercial_name]) + " " +
                                       std::string(fields[RowFields::display_name]);
                    row.bind_in_place(2, fields[RowFields::id])
                        .bind(3, name)
                        .bind_in_place(4, fields[RowFields::document_number])
                        .bind(5, fields.number)
                        .bind(6, std::int64_t{fields.is_final_consumer.value_or(false)})
                        .bind(7, std::int64_t{fields.is_active.value_or(true)})
                        .bind_in_place(8, client.text());
                });
}

void upsert_items(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& items) {
    std::string list = compact_list(items);
    WriteBatch batch(conn);
    upsert_items(conn, company, CompactValue(list));
}

void upsert_clients(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& clients) {
    std::string list = compact_list(clients);
    WriteBatch batch(conn);
    upsert_clients(conn, company, CompactValue(list));
}

}  // namespace tk::offline
