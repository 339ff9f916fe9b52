#pragma once
// What the crash and fault tests and their child register share: the company, the database key, the
// signed-in user's token and the sales the page sends, numbered so that the service can tell them apart.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "offline/cache.hpp"
#include "offline/database.hpp"

namespace tk::faults {

inline constexpr std::string_view company = "7";
inline const std::string db_key(64, 'c');

// An access token whose payload names the user; nothing checks its signature.
inline std::string access_token(std::string_view user) {
    return "h." + base::base64url_encode(R"({"sub":")" + std::string(user) + R"("})") + ".sig";
}

// The Idempotency-Key the page gives sale n, and the sale: one unit of item i1 paid 250 in cash. Its
// "note" names the sale, so a sale stored under two keys shows up as stored twice.
inline std::string sale_key(int n) { return "sale-" + std::to_string(n); }
inline std::string sale_body(int n) {
    return nlohmann::json{{"client_id", nullptr},
                          {"credit", nullptr},
                          {"expected_total_cents", 250},
                          {"note", sale_key(n)},
                          {"lines", {{{"item_id", "i1"}, {"quantity_milli", 1000}}}},
                          {"payments", {{{"method", "cash"}, {"amount_cents", 250}}}}}
        .dump();
}

// A company that may sell offline: its settings, a catalog synced at synced_at, an open shift, one item.
inline void prepare_company(offline::Connection& conn, std::int64_t synced_at) {
    const std::string c(company);
    offline::cache_put(conn, "companies/" + c + "/settings", c, R"({"offline_sales_enabled":true})");
    offline::kv_set(conn, "synced:" + c, std::to_string(synced_at));
    offline::cache_put(conn, "companies/" + c + "/cash-shifts/current", c,
                       R"({"id":"s1","expected_cents":10000,"movements":[]})");
    offline::upsert_items(conn, c, {nlohmann::json::parse(
                                       R"({"id":"i1","name":"Pan","price_cents":250,"tracks_inventory":true,"on_hand_milli":5000000})")});
}

}  // namespace tk::faults
