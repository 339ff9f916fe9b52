#pragma once
// The outbox: the durable queue of sales and cash movements captured while the upstream service could not
// be reached. A row is never deleted; its status says whether it still waits to be sent ("pending"), was
// accepted ("issued"), accepted but held or discarded by the service ("held"), or refused ("failed").
// "issued" and "held" are final; "failed" goes back to "pending" when the user asks to sync now.
//
// insert_outbox_row, query_outbox_rows, find_outbox_row_by_key and count_outbox take a connection whose
// lock (conn_mutex) the caller holds; the other operations take the store and lock it themselves.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "offline/database.hpp"
#include "offline/statement.hpp"
#include "offline/store.hpp"

namespace tk::offline {

inline constexpr std::string_view outbox_pending = "pending";
inline constexpr std::string_view outbox_issued = "issued";
inline constexpr std::string_view outbox_held = "held";
inline constexpr std::string_view outbox_failed = "failed";

// One row read back from the table; fields in the order of outbox_columns.
struct OutboxRow {
    std::int64_t id = 0;  // AUTOINCREMENT: rising, never reused; rows are sent in this order
    std::string company;
    std::string user_id;  // the user signed in at capture; only that user's session sends the row
    std::string kind;     // "invoice" or "cash_movement"
    std::string path;     // upstream API path without a leading "/", its segments percent-encoded
    std::string body;     // the JSON text to send, with its offline stamp
    std::string ref;      // UUID of the capture, unique in the table
    std::int64_t seq = 0;
    std::string captured_at;
    std::string status;
    std::int64_t attempts = 0;  // sends that got an upstream answer
    std::string last_error;
    std::string answer;  // the upstream answer that accepted the row
    std::int64_t total_cents = 0;
    std::string idempotency_key;  // the web application's key of a captured sale, "" when none
    bool operator==(const OutboxRow&) const = default;
};

// The column list of every query that fills OutboxRow; columns 0, 7, 10 and 13 are integers.
inline constexpr std::string_view outbox_columns =
    "id, company, user_id, kind, path, body, ref, seq, captured_at, status, attempts, last_error, answer, "
    "total_cents, idempotency_key";

// What a capture writes; status, attempts, last_error and answer take their column defaults.
struct NewOutboxRow {
    std::string company;
    std::string user_id;
    std::string kind;
    std::string path;
    std::string body;
    std::string ref;
    std::int64_t seq = 0;
    std::string captured_at;
    std::int64_t total_cents = 0;
    std::string idempotency_key;
};

// The new row's id, or the database error (a ref already in the table fails on its UNIQUE constraint).
// created_at is now_secs().
std::expected<std::int64_t, DbError> insert_outbox_row(Connection& conn, const NewOutboxRow& row);

using OutboxParam = std::variant<std::string, std::int64_t>;

// The rows of a statement that selects outbox_columns, bound by position. A statement that does not
// prepare, or whose parameter count differs from params, gives no rows; a row that does not map is
// skipped; a failing step ends the list with the rows read so far.
std::vector<OutboxRow> query_outbox_rows(Connection& conn, std::string_view sql, const std::vector<OutboxParam>& params);

// The current row of a statement over outbox_columns; nothing when a column has the wrong type or a text
// is not UTF-8.
std::optional<OutboxRow> read_outbox_row(const Statement& row);

// The company's row of the kind captured with this Idempotency-Key, whatever its status and user.
std::optional<OutboxRow> find_outbox_row_by_key(Connection& conn, std::string_view company, std::string_view kind,
                                                std::string_view idempotency_key);

struct OutboxCounts {
    std::int64_t pending = 0;
    std::int64_t held = 0;
    std::int64_t failed = 0;
    bool operator==(const OutboxCounts&) const = default;
};

// Counts by status; an empty company or user means any. A statement that fails counts 0.
OutboxCounts count_outbox(Connection& conn, std::string_view company, std::string_view user);

// The company's pending rows of all users; nothing without a connection.
std::optional<std::int64_t> count_company_pending(OfflineStore& store, std::string_view company);

// {"available", "error", "failed", "held", "last_sync", "online", "others_pending", "pending",
// "set_aside"}: the user's counts (0 without a user), the other users' pending rows, and the kv values.
// Each part locks on its own; the answer is not one snapshot.
nlohmann::json offline_status(OfflineStore& store, const std::optional<std::string>& user_id);

// {"data": [...]}: the user's 100 most relevant rows, pending first, newest first; body and
// idempotency_key are not shown and ref is shown as "reference".
nlohmann::json list_outbox(OfflineStore& store, const std::optional<std::string>& user_id);

// The web application has seen its notice of a set-aside database: the kv "set_aside" becomes "".
void clear_set_aside(OfflineStore& store);

// Every failed row of every user back to pending, attempts and last_error kept.
void retry_failed_outbox(OfflineStore& store);

}  // namespace tk::offline
