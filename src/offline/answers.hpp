#pragma once
// Answers to API calls while the upstream service cannot be reached: catalog searches and look-ups by id
// from the items and clients tables, cached answers, and 503 for everything else. Read answers from the
// store carry "X-TK-Offline: 1".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "offline/store.hpp"
#include "replies/language.hpp"

namespace tk::offline {

struct OfflineRequest {
    std::string method;
    OfflineStore& store;
    std::string company;                // the second segment when the first is "companies", else ""
    std::string user_id;                // from the access token; "" when it cannot be read
    std::vector<std::string> segments;  // decoded path segments after "/api/backend/"
    std::string query;                  // "?" + the query as received, or ""
    std::string body;
    std::string idempotency_key;  // the Idempotency-Key header, or ""
    replies::RequestLanguage language;
};

// The answer to a request that got no upstream answer. A signed-in POST of companies/{c}/invoices is
// captured as an offline sale (202 with its provisional receipt), one of
// companies/{c}/cash-shifts/{s}/movements as an offline cash movement (200 with the updated shift); a
// refused capture is 503 with its reason. GET: 200 with the found JSON or 204 for a cached "no current
// cash shift", both with X-TK-Offline: 1. Anything else, and a GET that finds nothing: 503
// "No se pudo conectar con el servidor." in the request's language.
base::Response answer_offline(const OfflineRequest& request);

// The offline answer of a GET, or nothing: catalog searches (companies/{c}/items, companies/{c}/clients),
// look-ups by id (companies/{c}/items/{id}, companies/{c}/clients/{id}), else the cached answer of the
// request's cache key (a stored "null" gives the JSON null). Holds conn_mutex for the whole look-up.
std::optional<nlohmann::json> answer_offline_get(OfflineStore& store, const std::vector<std::string>& segments,
                                                 std::string_view query);

// The first value of the form-encoded parameter in the query ("?" prefixes ignored); "" when absent.
std::string query_param(std::string_view query, std::string_view name);

// Searches and look-ups; the caller holds conn_mutex. A search that cannot run gives the empty list.
std::vector<nlohmann::json> search_clients(Connection& conn, std::string_view company, std::string_view search,
                                           std::int64_t limit);
std::vector<nlohmann::json> search_items(Connection& conn, std::string_view company, std::string_view search,
                                         std::string_view barcode, std::string_view category_id, bool active_only,
                                         std::int64_t limit);
std::optional<nlohmann::json> client_by_id(Connection& conn, std::string_view company, std::string_view id);
std::optional<nlohmann::json> item_by_id(Connection& conn, std::string_view company, std::string_view id);

// {"data": list, "page": 1, "page_size": n (1 when n is 0), "total": n, "total_pages": 1}.
nlohmann::json list_answer(std::vector<nlohmann::json> list);

}  // namespace tk::offline
