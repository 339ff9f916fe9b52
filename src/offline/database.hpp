#pragma once
// The offline database: opening with its key, the schema, and the key-value and answer-cache operations
// the rest of the offline store builds on.
//
// kv_get, kv_set, cache_get, cache_put and exec_batch take a connection whose lock (conn_mutex) the
// caller already holds. Database errors are never shown or logged here: reads give nothing, writes are
// dropped.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "offline/store.hpp"

namespace tk::offline {

struct DbError {
    int code = 0;         // SQLite's extended result code
    std::string message;  // SQLite's text, e.g. "file is not a database"
    int primary() const { return code & 0xff; }
};

// The schema batch, run at every opening (every statement carries IF NOT EXISTS).
extern const std::string_view schema_sql;

// Opens (creating when missing) the database at path with the key: 64 hexadecimal characters standing
// for a raw 256-bit key. A wrong key or a file that is no database fails with primary code 26
// (SQLITE_NOTADB). The key is handed over with sqlite3_key_v2 and appears in no SQL text.
std::expected<std::unique_ptr<Connection>, DbError> open_offline_store(const std::filesystem::path& path,
                                                                       std::string_view key);

// The connection's last error (extended code and text).
DbError last_db_error(Connection& conn);

// Runs a fixed batch of statements (no parameters).
std::expected<void, DbError> exec_batch(Connection& conn, std::string_view sql);

// The writes made while it lives, in one transaction: one commit (and one sync to disk) for all of them.
// When the transaction cannot begin, each write commits on its own; when the commit fails, all are rolled
// back.
class WriteBatch {
public:
    explicit WriteBatch(Connection& conn);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    Connection& conn_;
    bool began_;
};

std::optional<std::string> kv_get(Connection& conn, std::string_view key);
// True when the value was written.
bool kv_set(Connection& conn, std::string_view key, std::string_view value);

std::optional<std::string> cache_get(Connection& conn, std::string_view cache_key);
// Insert, or replace body and saved_at (= now) keeping the company of the first write.
// True when the answer was written.
bool cache_put(Connection& conn, std::string_view cache_key, std::string_view company, std::string_view body);

// The cached answer parsed as JSON, taking the connection lock itself. A stored "null" gives the JSON
// null value; no connection, no row or a body that does not parse give nothing.
std::optional<nlohmann::json> cached_json(OfflineStore& store, std::string_view cache_key);

// A stored body as JSON; nothing for no text, a text that does not parse or one nested deeper than
// base::max_json_depth.
std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text);

}  // namespace tk::offline
