#pragma once
// Selling while the upstream service is out of reach: the rules that let a company sell offline, the
// capture of a sale or a cash movement into the outbox, the offline stamp of every captured body and the
// cached current cash shift that shows the new expected cash.
//
// Every refusal is one of four Spanish messages, answered 503 (offline_refusal). Captures of one store run
// one at a time (capture_mutex), so a replayed Idempotency-Key never gives a second row and the cached
// shift keeps every update. Money and stock are checked 64-bit sums: an overflow refuses the capture
// before anything is written. A capture's stock changes, outbox row and cached shift commit in one transaction,
// and any of them failing refuses the whole capture.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "offline/store.hpp"
#include "server/language.hpp"

namespace tk::offline {

inline constexpr std::string_view refusal_not_enabled =
    "Vender sin conexión no está activado para esta empresa. Pídeselo al dueño.";
inline constexpr std::string_view refusal_sync_age =
    "Sin conexión desde hace más de 24 horas: conéctate para seguir vendiendo.";
inline constexpr std::string_view refusal_register = "Abre la caja con conexión para poder vender sin internet.";
inline constexpr std::string_view refusal_cash_only =
    "Sin conexión solo se vende de contado: efectivo, tarjeta o transferencia.";

// A catalog synced this many seconds ago still sells; one second more does not.
inline constexpr std::int64_t max_sync_age_secs = 86'400;

// A refusal: one of the four messages above.
using Refusal = std::string_view;

// The cached current cash shift of a company that may sell offline: its settings allow it, its catalog
// was synced within max_sync_age_secs, and it has an open shift with a text "id".
std::expected<nlohmann::json, Refusal> check_offline_selling(OfflineStore& store, std::string_view company);

// {"provisional": {"ref", "ticket": "P-" + seq, "captured_at"}}, answered 202. A non-empty
// idempotency_key already captured for the company answers that capture again, changing nothing.
std::expected<nlohmann::json, Refusal> capture_offline_sale(OfflineStore& store, std::string_view company,
                                                            std::string_view user_id, std::string_view body,
                                                            std::string_view idempotency_key);

// The updated cached cash shift, answered 200. shift_id is the path's and must be the cached shift's. A
// non-empty idempotency_key already captured for the company answers the cached shift, changing nothing.
std::expected<nlohmann::json, Refusal> capture_cash_movement(OfflineStore& store, std::string_view company,
                                                             std::string_view user_id, std::string_view shift_id,
                                                             std::string_view body,
                                                             std::string_view idempotency_key = {});

// 503 {"error": message in the request language}.
base::Response offline_refusal(server::RequestLanguage language, Refusal message);

struct OfflineStamp {
    std::string ref;  // UUID version 4
    nlohmann::json object;
    std::int64_t seq = 0;
    std::string captured_at;
};

// The next offline sequence number of the company (shared by sales and cash movements, kept across
// restarts), a new ref and the stamp stored under the body's "offline". Nothing when the new sequence
// number cannot be written (or would overflow): a capture must not reuse a number. Without a connection
// seq is 1 and nothing is written.
std::optional<OfflineStamp> make_offline_stamp(OfflineStore& store, std::string_view company,
                                               std::string_view shift_id);

// The shift with amount added to "expected_cents" and a movement entry appended to "movements"; the capture
// writes it as the company's current shift together with its outbox row. Nothing when the sum overflows.
std::optional<nlohmann::json> shift_with_movement(nlohmann::json shift, std::string_view type, std::int64_t amount,
                                                  std::string_view reason, std::string_view id,
                                                  std::string_view created_at);

nlohmann::json provisional_answer(std::string_view ref, std::int64_t seq, std::string_view captured_at);

// The sum of "amount_cents" over the payments whose "method" is exactly "cash"; nothing on overflow.
std::optional<std::int64_t> cash_payment_total(const nlohmann::json& payments);

}  // namespace tk::offline
