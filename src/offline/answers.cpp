/*
 * Answers requests that got no upstream reply, using the local SQLite store. answer_offline sends
 * a signed-in POST of an invoice or a cash movement to its capture function, and any other non-GET
 * gets the 503. A GET goes through answer_offline_get, which holds the connection lock while it
 * searches the catalog rows, looks one up by id or falls back on the cached answer. Its result has
 * three outcomes to keep apart: nothing becomes 503, a JSON null becomes 204, and any other JSON
 * becomes 200.
 */
#include "offline/answers.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "base/text.hpp"
#include "offline/cache.hpp"
#include "offline/case_fold.hpp"
#include "offline/database.hpp"
#include "offline/selling.hpp"
#include "offline/statement.hpp"
#include "replies/reply.hpp"

namespace tk::offline {

namespace {

constexpr std::int64_t default_client_limit = 30;
constexpr std::int64_t default_item_limit = 60;
constexpr std::int64_t max_limit = 500;

// The row limit for a search, kept within 1 to max_limit; a value that does not parse gives the
// fallback. "900" gives 500, while "0" and "-5" give 1. The lower bound matters because SQLite
// takes a negative LIMIT as no limit at all.
std::int64_t read_limit(std::string_view query, std::int64_t fallback) {
    auto limit = base::parse_i64(query_param(query, "limit"));
    if (!limit) return fallback;
    if (*limit < 2) return 1;
    return std::min(*limit, max_limit);
}

// Every row's body parsed as JSON, in row order; a body that is not JSON is skipped. A database error
// part way gives no rows: a list cut short would look like a whole answer.
std::vector<nlohmann::json> query_json_bodies(Statement& select) {
    std::vector<nlohmann::json> out;
    int code;
    while ((code = select.step()) == SQLITE_ROW) {
        if (auto value = parse_json(select.text(0))) out.push_back(std::move(*value));
    }
    if (code != SQLITE_DONE) return {};
    return out;
}

// No row, a failed step and a body that is not JSON all give nothing, so the caller cannot tell
// them apart and treats each as not found.
std::optional<nlohmann::json> first_json_body(Statement& select) {
    if (select.step() != SQLITE_ROW) return std::nullopt;
    return parse_json(select.text(0));
}

// The three search texts of a "search" value: the LIKE pattern (folded, not trimmed), the trimmed text
// (no text condition when empty) and the number it reads as (-1 when none).
struct SearchTexts {
    std::string pattern;
    std::string trimmed;
    std::int64_t number;
};

SearchTexts search_texts(std::string_view search, bool strip_hashes) {
    SearchTexts texts;
    // The rows are lowered with the same fold_case, through the SQL functions registered on the
    // connection, so "ÁNGEL" becomes "%ángel%" and matches "Ángel".
    texts.pattern = "%" + fold_case(search) + "%";
    std::string_view trimmed = base::trim_unicode_space(search);
    texts.trimmed = std::string(trimmed);
    if (strip_hashes) {
        // Lets "#12" find number 12. Only the number loses its hashes, as the pattern and the
        // trimmed text are already made. For "###" the search gives npos, and the whole text is
        // removed instead, since remove_prefix may not go past the end.
        std::size_t hashes = trimmed.find_first_not_of('#');
        trimmed.remove_prefix(hashes == std::string_view::npos ? trimmed.size() : hashes);
    }
    texts.number = base::parse_i64(trimmed).value_or(-1);
    return texts;
}

base::Response offline_unreachable(replies::RequestLanguage language) {
    return replies::error_response(503, replies::translate_message(language, "No se pudo conectar con el servidor."));
}

}  // namespace

std::string query_param(std::string_view query, std::string_view name) {
    while (query.starts_with('?')) query.remove_prefix(1);
    // Pairs are split before anything is decoded, so an encoded "&" or "=" stays inside its name
    // or value. The first match wins even when empty: "search=&search=x" gives "". A name without
    // "=" has the value "".
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view raw_name = pair.substr(0, eq);
        std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (base::form_decode(raw_name) == name) return base::form_decode(raw_value);
    }
    return {};
}

nlohmann::json list_answer(std::vector<nlohmann::json> list) {
    // Counted before the list is moved into the object, which leaves it unspecified. The total is
    // that of the rows returned: 100 matches cut by a limit of 30 report 30, on one single page.
    auto count = static_cast<std::int64_t>(list.size());
    return {
        {"data", std::move(list)},
        {"page", 1},
        {"page_size", count == 0 ? 1 : count},
        {"total", count},
        {"total_pages", 1},
    };
}

std::vector<nlohmann::json> search_clients(Connection& conn, std::string_view company, std::string_view search,
                                           std::int64_t limit) {
    auto texts = search_texts(search, /*strip_hashes=*/false);
    // An empty ?2 lifts the text condition, so a blank search lists every client of the company up
    // to the limit. The name column holds the name, commercial name and display name together, so
    // ?3 can match any of them. Final consumers come first.
    Statement select(conn,
                     "SELECT body FROM clients WHERE company = ?1\n"
                     "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(document) LIKE ?3 OR number = ?4)\n"
                     "ORDER BY final DESC, name COLLATE NOCASE LIMIT ?5");
    select.bind(1, company).bind(2, texts.trimmed).bind(3, texts.pattern).bind(4, texts.number).bind(5, limit);
    return query_json_bodies(select);
}

std::vector<nlohmann::json> search_items(Connection& conn, std::string_view company, std::string_view search,
                                         std::string_view barcode, std::string_view category_id, bool active_only,
                                         std::int64_t limit) {
    auto texts = search_texts(search, /*strip_hashes=*/true);
    // Each optional filter is switched off by its neutral value: "" for ?2, ?5 and ?6, and 0 for
    // ?7. The filters combine with AND, so an exact barcode still has to meet the search text.
    // like_folded tests name and barcode without building a lowered copy as an SQL value.
    Statement select(conn,
                     "SELECT body FROM items WHERE company = ?1\n"
                     "AND (?2 = '' OR like_folded(?3, name, barcode) OR number = ?4)\n"
                     "AND (?5 = '' OR barcode = ?5)\n"
                     "AND (?6 = '' OR category_id = ?6)\n"
                     "AND (?7 = 0 OR active = 1)\n"
                     "ORDER BY name COLLATE NOCASE LIMIT ?8");
    select.bind(1, company)
        .bind(2, texts.trimmed)
        .bind(3, texts.pattern)
        .bind(4, texts.number)
        .bind(5, barcode)
        .bind(6, category_id)
        .bind(7, std::int64_t{active_only ? 1 : 0})
        .bind(8, limit);
    return query_json_bodies(select);
}

std::optional<nlohmann::json> client_by_id(Connection& conn, std::string_view company, std::string_view id) {
    Statement select(conn, "SELECT body FROM clients WHERE company = ?1 AND id = ?2");
    select.bind(1, company).bind(2, id);
    return first_json_body(select);
}

std::optional<nlohmann::json> item_by_id(Connection& conn, std::string_view company, std::string_view id) {
    Statement select(conn, "SELECT body FROM items WHERE company = ?1 AND id = ?2");
    select.bind(1, company).bind(2, id);
    return first_json_body(select);
}

std::optional<nlohmann::json> answer_offline_get(OfflineStore& store, const std::vector<std::string>& segments,
                                                 std::string_view query) {
    std::string cache_key = make_cache_key(segments, query);
    // Taken before conn is tested and kept until the return, because the searches and look-ups
    // below use the connection without locking it themselves.
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return std::nullopt;
    Connection& conn = *store.conn;

    if (segments.size() >= 3 && segments[0] == "companies") {
        const std::string& company = segments[1];
        const std::string& kind = segments[2];
        if (kind == "clients" && segments.size() == 3) {
            // A search returns even when its list is empty, so a cached copy of the same list page
            // is not consulted.
            return list_answer(search_clients(conn, company, query_param(query, "search"),
                                              read_limit(query, default_client_limit)));
        }
        if (kind == "items" && segments.size() == 3) {
            return list_answer(search_items(conn, company, query_param(query, "search"), query_param(query, "barcode"),
                                            query_param(query, "category_id"), query_param(query, "status") == "active",
                                            read_limit(query, default_item_limit)));
        }
        if (kind == "clients" && segments.size() == 4) {
            // A client without a usable row falls through to the cache, where the answer to this
            // same path may have been kept.
            if (auto client = client_by_id(conn, company, segments[3])) return client;
        }
        if (kind == "items" && segments.size() == 4) {
            if (auto item = item_by_id(conn, company, segments[3])) return item;
        }
    }

    // A stored "null" parses to a JSON null inside a filled optional, which differs from the empty
    // optional of a missing answer.
    return parse_json(cache_get(conn, cache_key));
}

base::Response answer_offline(const OfflineRequest& request) {
    const auto& segments = request.segments;
    // A company is set only when the first segment is "companies", so the branches check just the
    // later segments. Each tests the size before it indexes. A POST without a company or user id,
    // or of another path, ends in the 503 below.
    if (request.method == "POST" && !request.company.empty() && !request.user_id.empty()) {
        if (segments.size() == 5 && segments[2] == "cash-shifts" && segments[4] == "movements") {
            auto shift = capture_cash_movement(request.store, request.company, request.user_id, segments[3],
                                               request.body, request.idempotency_key);
            if (!shift) return offline_refusal(request.language, shift.error());
            return replies::json_response(200, *shift);
        }
        if (segments.size() == 3 && segments[2] == "invoices") {
            auto receipt = capture_offline_sale(request.store, request.company, request.user_id, request.body,
                                                request.idempotency_key);
            if (!receipt) return offline_refusal(request.language, receipt.error());
            return replies::json_response(202, *receipt);
        }
    }
    if (request.method != "GET") return offline_unreachable(request.language);

    auto found = answer_offline_get(request.store, request.segments, request.query);
    if (!found) return offline_unreachable(request.language);
    // Tested after the empty case, since found is dereferenced here. The cached null stands for an
    // upstream 204, so it is given back as a 204 without a body and not as the text "null".
    if (found->is_null()) {
        base::Response empty;
        empty.status = 204;
        empty.headers.add("X-TK-Offline", "1");
        return empty;
    }
    auto response = replies::json_response(200, *found);
    response.headers.add("X-TK-Offline", "1");
    return response;
}

}  // namespace tk::offline
