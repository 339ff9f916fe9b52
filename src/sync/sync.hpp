#pragma once
// The background work that keeps the offline store useful: the health probe, the sync loop, and the sync
// pass that pushes the outbox and refreshes the cached answers and catalog of the companies in use.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/server.hpp"
#include "offline/compact_text.hpp"
#include "runtime/clock.hpp"

namespace tk::offline {
class Statement;
}

namespace tk::sync {

// GET api_base + "/health", 5 seconds, no token: true for a 2xx answer. Never changes `online`.
bool probe_online(gateway::Server& server);

// Waits 3 seconds, then forever: probe while offline, a pass while online, sleep 60 s online, 10 s
// offline. Returns only when stop is requested (checked after each wait); the program never asks.
void sync_loop(gateway::Server& server, runtime::Clock& clock, std::stop_token stop = {});

// One pass; returns at once when another pass holds the sync gate.
void run_sync_pass(gateway::Server& server);

// Refetches the company's reference answers and the price lists its cached clients name, into the cache.
void refresh_company_cache(gateway::Server& server, std::string_view company);

// The members of a catalog sync page: its compact text and the spans of its members (compact_text's);
// each is absent when the page is not an object or does not have it.
struct CatalogPage {
    CatalogPage(std::string_view page, const offline::MemberSpans& members);
    std::optional<offline::CompactValue> items, clients, tombstones, next_page, cursor, as_of;
};

// One page of a catalog sync answer written in one go (one transaction): its items and clients upserted,
// then its tombstones deleted, so a record listed and buried on the same page ends deleted.
void apply_catalog_page(offline::OfflineStore& store, std::string_view company, const CatalogPage& page);

// The JSON strings of the list, in order.
std::vector<std::string> json_string_list(const nlohmann::json& list);
// The first column of each row when it is UTF-8 text; other rows are skipped, a failing step ends.
std::vector<std::string> query_text_column(offline::Statement& statement);
// The member "id" of an object when it is a string.
std::optional<std::string> json_id_field(const nlohmann::json& value);

}  // namespace tk::sync
