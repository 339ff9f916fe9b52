/*
 * Stores captured rows in the outbox table and reads them back for the push, the status and the
 * list. Every query that returns rows goes through query_outbox_rows, which binds the values,
 * steps the statement and has read_outbox_row check each row by column position. The operations on
 * the store hold conn_mutex only around their database work and build their JSON after releasing
 * it. Without a connection they give empty values or do nothing.
 */
#include "offline/outbox.hpp"

#include <sqlite3.h>

#include "base/text.hpp"
#include "base/time.hpp"

namespace tk::offline {

namespace {

// Typed std::int64_t so that it fits OutboxParam and can be bound as the LIMIT.
constexpr std::int64_t list_limit = 100;

// Keeps the select list equal to outbox_columns, which read_outbox_row relies on because it reads
// by position. The clause becomes SQL text, so values belong in ?N parameters.
std::string select_rows(std::string_view rest) {
    return "SELECT " + std::string(outbox_columns) + " FROM outbox " + std::string(rest);
}

// Binds params from ?1 in list order. A COUNT query yields a row even when nothing matches, so a
// step without a row means failure and counts as 0.
std::int64_t count_one(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> params) {
    Statement select(conn, sql);
    int index = 1;
    for (auto param : params) select.bind(index++, param);
    if (select.step() != SQLITE_ROW) return 0;
    return select.integer(0);
}

// A missing key and a missing connection both read as "". It takes conn_mutex itself, so the
// caller must not be holding it.
std::string kv_text(OfflineStore& store, std::string_view key) {
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return {};
    return kv_get(*store.conn, key).value_or("");
}

bool has_connection(OfflineStore& store) {
    std::lock_guard guard(store.conn_mutex);
    return store.conn != nullptr;
}

}  // namespace

std::expected<std::int64_t, DbError> insert_outbox_row(Connection& conn, const NewOutboxRow& row) {
    Statement insert(conn,
                     "INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, total_cents, "
                     "idempotency_key, created_at)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    insert.bind(1, row.company)
        .bind(2, row.user_id)
        .bind(3, row.kind)
        .bind(4, row.path)
        .bind(5, row.body)
        .bind(6, row.ref)
        .bind(7, row.seq)
        .bind(8, row.captured_at)
        .bind(9, row.total_cents)
        .bind(10, row.idempotency_key)
        .bind(11, static_cast<std::int64_t>(base::now_secs()));
    // The error belongs to the connection, so it is read before another statement can replace it.
    if (!insert.run()) return std::unexpected(last_db_error(conn));
    // SQLite keeps this id per connection; the lock the caller holds keeps another insert from
    // coming between.
    return sqlite3_last_insert_rowid(conn.get());
}

// Reads every column first and judges afterwards: one bad column clears mapped and the whole row
// is dropped.
std::optional<OutboxRow> read_outbox_row(const Statement& row) {
    bool mapped = true;
    auto integer = [&](int column) -> std::int64_t {
        if (row.column_type(column) != SQLITE_INTEGER) mapped = false;
        return row.integer(column);
    };
    // NULL fails here too, as its type is not SQLITE_TEXT. Invalid UTF-8 must not get through,
    // because nlohmann::json throws by default when it serializes such a string.
    auto text = [&](int column) -> std::string {
        auto value = row.column_type(column) == SQLITE_TEXT ? row.text(column) : std::nullopt;
        if (!value || !base::is_valid_utf8(*value)) mapped = false;
        return value.value_or("");
    };
    // A braced list is evaluated in order: the columns are read left to right.
    OutboxRow out{integer(0), text(1), text(2), text(3), text(4), text(5), text(6), integer(7),
                  text(8), text(9), integer(10), text(11), text(12), integer(13), text(14)};
    if (!mapped) return std::nullopt;
    return out;
}

std::vector<OutboxRow> query_outbox_rows(Connection& conn, std::string_view sql,
                                         const std::vector<OutboxParam>& params) {
    Statement select(conn, sql);
    if (!select.ok() || select.parameter_count() != static_cast<int>(params.size())) return {};
    int index = 1;
    for (const auto& param : params)
        std::visit([&](const auto& value) { select.bind(index++, value); }, param);
    std::vector<OutboxRow> rows;
    // The end of the rows and an error both stop the loop, so the caller cannot tell a cut list
    // from a complete one.
    while (select.step() == SQLITE_ROW)
        if (auto row = read_outbox_row(select)) rows.push_back(std::move(*row));
    return rows;
}

// The key must not be empty: rows captured without one store "", so an empty key would match any
// of them. The captures check this before calling.
std::optional<OutboxRow> find_outbox_row_by_key(Connection& conn, std::string_view company, std::string_view kind,
                                                std::string_view idempotency_key) {
    auto rows = query_outbox_rows(conn, select_rows("WHERE company = ?1 AND kind = ?2 AND idempotency_key = ?3"),
                                  {std::string(company), std::string(kind), std::string(idempotency_key)});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// The test ?2 = '' switches a filter off: with company "c1" and user "", the user clause holds for
// every row and only c1's rows are counted.
OutboxCounts count_outbox(Connection& conn, std::string_view company, std::string_view user) {
    constexpr std::string_view sql =
        "SELECT COUNT(*) FROM outbox WHERE status = ?1 AND (?2 = '' OR company = ?2) AND (?3 = '' OR user_id = ?3)";
    return {count_one(conn, sql, {outbox_pending, company, user}), count_one(conn, sql, {outbox_held, company, user}),
            count_one(conn, sql, {outbox_failed, company, user})};
}

// Nothing and 0 differ: without a connection the number is unknown, which a caller must not take
// for an empty queue.
std::optional<std::int64_t> count_company_pending(OfflineStore& store, std::string_view company) {
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return std::nullopt;
    return count_outbox(*store.conn, company, "").pending;
}

nlohmann::json offline_status(OfflineStore& store, const std::optional<std::string>& user_id) {
    OutboxCounts counts;
    if (user_id) {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn) counts = count_outbox(*store.conn, "", *user_id);
    }
    // Without a user the comparison is with "", so the pending rows of every non-empty user_id
    // count as others'.
    std::int64_t others = 0;
    {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn)
            others = count_one(*store.conn, "SELECT COUNT(*) FROM outbox WHERE status = 'pending' AND user_id <> ?1",
                               {user_id.value_or("")});
    }
    // Stays null when the key is missing or its text is not an integer, so "never synced" is not
    // shown as time 0.
    nlohmann::json last_sync = nullptr;
    {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn)
            if (auto text = kv_get(*store.conn, "last_sync"))
                if (auto secs = base::parse_i64(*text)) last_sync = *secs;
    }
    // has_connection and kv_text lock conn_mutex themselves, which is why the blocks above release
    // it first.
    return {
        {"online", store.online.load()},
        {"available", has_connection(store)},
        {"pending", counts.pending},
        {"held", counts.held},
        {"failed", counts.failed},
        {"others_pending", others},
        {"last_sync", last_sync},
        {"error", kv_text(store, "last_error")},
        {"set_aside", kv_text(store, "set_aside")},
    };
}

// In SQL status = 'pending' is 1 or 0, so DESC puts pending rows first: ids 5 issued, 4 pending
// and 3 failed come out as 4, 5, 3. Without a user the array is empty.
nlohmann::json list_outbox(OfflineStore& store, const std::optional<std::string>& user_id) {
    std::vector<OutboxRow> rows;
    if (user_id) {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn)
            rows = query_outbox_rows(*store.conn,
                                     select_rows("WHERE user_id = ?1 ORDER BY status = 'pending' DESC, id DESC LIMIT ?2"),
                                     {*user_id, list_limit});
    }
    auto data = nlohmann::json::array();
    for (const auto& row : rows) {
        data.push_back({
            {"id", row.id},
            {"company", row.company},
            {"user_id", row.user_id},
            {"kind", row.kind},
            {"path", row.path},
            {"reference", row.ref},
            {"seq", row.seq},
            {"captured_at", row.captured_at},
            {"status", row.status},
            {"attempts", row.attempts},
            {"last_error", row.last_error},
            {"answer", row.answer},
            {"total_cents", row.total_cents},
        });
    }
    return {{"data", std::move(data)}};
}

void clear_set_aside(OfflineStore& store) {
    std::lock_guard guard(store.conn_mutex);
    if (store.conn) kv_set(*store.conn, "set_aside", "");
}

// The rows keep their ids, so the next push sends them before anything captured later.
void retry_failed_outbox(OfflineStore& store) {
    std::lock_guard guard(store.conn_mutex);
    if (store.conn) exec_batch(*store.conn, "UPDATE outbox SET status = 'pending' WHERE status = 'failed'");
}

}  // namespace tk::offline
