#pragma once
// The offline copy of what the web application reads: upstream answers under their cache key, the
// "no current cash shift" answer, the items and clients rows of list pages, and the companies in use.
//
// Every failure here is silent: an answer that cannot be kept is simply not kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "offline/compact_value.hpp"
#include "offline/store.hpp"

namespace tk::offline {

// Answers longer than this are not cached.
inline constexpr std::size_t max_cached_answer = 2'097'152;

// The cache key of a request: the decoded path segments after "/api/backend/" joined by "/", then the
// query part exactly as received, with its "?" (query is "" when the URI has none).
// {"companies", "7", "items"} and "?limit=60" give "companies/7/items?limit=60".
std::string make_cache_key(const std::vector<std::string>& segments, std::string_view query);

// Records that the web application uses the company: writes "company:" + company = now to the kv table
// at most once a minute per company (the first use after start always writes). Call it for every
// relayed request whose path begins "companies/{company}", before the request goes upstream.
void touch_company(OfflineStore& store, std::string_view company,
                   std::int64_t now = static_cast<std::int64_t>(base::now_secs()));

// Stores a 200 JSON answer of a GET (body exactly as received) under its cache key. company is "" for
// answers without one ("me", "companies", "business-types"); segments are the decoded path segments
// without the query. A list page of companies/{c}/items or companies/{c}/clients also refreshes the rows
// it lists. Bodies over max_cached_answer, not UTF-8, not JSON or nested deeper than base::max_json_depth
// are not stored.
void cache_upstream_answer(OfflineStore& store, std::string_view company, const std::vector<std::string>& segments,
                           std::string_view cache_key, std::string_view body);

// Stores "null" under the cache key: the company has no current cash shift (a 204 on
// companies/{c}/cash-shifts/current).
void cache_null_answer(OfflineStore& store, std::string_view cache_key, std::string_view company);

// Insert or replace the rows of the listed objects in one transaction. The caller holds conn_mutex.
void upsert_items(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& items);
void upsert_clients(Connection& conn, std::string_view company, const std::vector<nlohmann::json>& clients);
// The same for the elements of a compact JSON array (each row's body is the element's text), within the
// caller's transaction (a WriteBatch); the caller holds conn_mutex.
void upsert_items(Connection& conn, std::string_view company, const CompactValue& items);
void upsert_clients(Connection& conn, std::string_view company, const CompactValue& clients);

// The field's string value; "" when absent, not a string, or when value is not an object.
std::string json_text_field(const nlohmann::json& value, std::string_view field);
// The field as a signed 64-bit integer; 0 when value is not an object, or the field is absent, not an
// integer, written with a fraction or an exponent, or out of range.
std::int64_t json_integer_field(const nlohmann::json& value, std::string_view field);
// json_integer_field of "number".
std::int64_t json_number_field(const nlohmann::json& value);
// Compact JSON with object keys in ascending byte order.
std::string compact_json(const nlohmann::json& value);

}  // namespace tk::offline
