#include "offline/database.hpp"

#include <sqlite3.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "offline/case_fold.hpp"
#include "offline/statement.hpp"

namespace tk::offline {

const std::string_view schema_sql = R"(
CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cache (url TEXT PRIMARY KEY, company TEXT NOT NULL, body TEXT NOT NULL, saved_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS items (
    company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, barcode TEXT NOT NULL,
    number INTEGER NOT NULL, category_id TEXT NOT NULL, active INTEGER NOT NULL, body TEXT NOT NULL,
    PRIMARY KEY (company, id));
CREATE TABLE IF NOT EXISTS clients (
    company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, document TEXT NOT NULL,
    number INTEGER NOT NULL, final INTEGER NOT NULL, active INTEGER NOT NULL, body TEXT NOT NULL,
    PRIMARY KEY (company, id));
CREATE TABLE IF NOT EXISTS outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, user_id TEXT NOT NULL,
    kind TEXT NOT NULL, path TEXT NOT NULL, body TEXT NOT NULL, ref TEXT NOT NULL UNIQUE,
    seq INTEGER NOT NULL, captured_at TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL DEFAULT '',
    total_cents INTEGER NOT NULL DEFAULT 0, idempotency_key TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS outbox_pending ON outbox (company, status, id);
-- Item searches walk this in the order they answer in (a name's ties in id order, as the primary key's
-- walk and a stable sort gave them) and stop at the limit; the columns the filters read are in it, so a
-- row's body is read only for the rows answered.
CREATE INDEX IF NOT EXISTS items_by_name ON items (company, name COLLATE NOCASE, id, barcode, number, category_id, active);
)";

namespace {

DbError error_of(sqlite3* db, int code) {
    return {code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

}  // namespace

std::expected<std::unique_ptr<Connection>, DbError> open_offline_store(const std::filesystem::path& path,
                                                                       std::string_view key) {
    // The program serialises every use of the connection through conn_mutex, so SQLite's own
    // per-connection mutex is left out.
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    auto conn = std::make_unique<Connection>(raw);  // closes the handle on every failure below
    if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    // SQLCipher's own log would add lines of its own to standard error, where start-up failures of the
    // store are told in lines beginning "offline store: ".
    exec_batch(*conn, "PRAGMA cipher_log_source = NONE");

    sqlite3_busy_timeout(raw, 5000);

    // The x'...' form makes SQLCipher take the 64 hexadecimal characters as the raw key, with no
    // passphrase derivation. The key goes through the API only: never into SQL text, never into a log.
    std::string raw_key = "x'" + std::string(key) + "'";
    rc = sqlite3_key_v2(raw, "main", raw_key.data(), static_cast<int>(raw_key.size()));
    std::fill(raw_key.begin(), raw_key.end(), '\0');
    if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));

    // The key is not checked by sqlite3_key_v2: the first read of the file shows a wrong key or a file
    // that is no database, here, as SQLITE_NOTADB.
    {
        Statement journal(*conn, "PRAGMA journal_mode = WAL");
        rc = journal.step();
        if (rc != SQLITE_ROW) return std::unexpected(error_of(raw, rc == SQLITE_DONE ? SQLITE_ERROR : rc));
    }

    if (auto done = exec_batch(*conn, "PRAGMA synchronous = FULL"); !done) return std::unexpected(done.error());
    // Every read of a page not in the cache is decrypted again: a page cache that holds a large catalog
    // (64 MiB, against SQLite's 2 MiB) lets offline searches scan memory. It changes no stored byte.
    if (auto done = exec_batch(*conn, "PRAGMA cache_size = -65536"); !done) return std::unexpected(done.error());

    // Offline searches fold case on both sides with one Unicode-aware function (SQLite's lower() folds
    // ASCII only): the statements call lower(), which this connection answers with fold_case.
    if (!register_fold_case(*conn)) return std::unexpected(error_of(raw, sqlite3_errcode(raw)));

    if (auto done = exec_batch(*conn, schema_sql); !done) return std::unexpected(done.error());
    return conn;
}

DbError last_db_error(Connection& conn) { return {sqlite3_extended_errcode(conn.get()), sqlite3_errmsg(conn.get())}; }

std::expected<void, DbError> exec_batch(Connection& conn, std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(conn.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(conn.get(), rc));
    return {};
}

// Kept statements, not exec_batch: a list answer of the relay is small enough that preparing these two
// each time shows.
WriteBatch::WriteBatch(Connection& conn) : conn_(conn), began_(Statement(conn, "BEGIN DEFERRED").run()) {}

WriteBatch::~WriteBatch() {
    if (began_ && !Statement(conn_, "COMMIT").run()) exec_batch(conn_, "ROLLBACK");
}

std::optional<std::string> kv_get(Connection& conn, std::string_view key) {
    Statement select(conn, "SELECT value FROM kv WHERE key = ?1");
    select.bind(1, key);
    if (select.step() != SQLITE_ROW) return std::nullopt;
    return select.text(0);
}

bool kv_set(Connection& conn, std::string_view key, std::string_view value) {
    Statement upsert(conn,
                     "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    return upsert.bind(1, key).bind(2, value).run();
}

std::optional<std::string> cache_get(Connection& conn, std::string_view cache_key) {
    Statement select(conn, "SELECT body FROM cache WHERE url = ?1");
    select.bind(1, cache_key);
    if (select.step() != SQLITE_ROW) return std::nullopt;
    return select.text(0);
}

bool cache_put(Connection& conn, std::string_view cache_key, std::string_view company, std::string_view body) {
    Statement upsert(conn,
                     "INSERT INTO cache (url, company, body, saved_at) VALUES (?1, ?2, ?3, ?4)\n"
                     "ON CONFLICT(url) DO UPDATE SET body = excluded.body, saved_at = excluded.saved_at\n"
                     "WHERE body IS NOT excluded.body OR saved_at IS NOT excluded.saved_at");
    auto now = static_cast<std::int64_t>(base::now_secs());
    return upsert.bind(1, cache_key).bind(2, company).bind(3, body).bind(4, now).run();
}

std::optional<nlohmann::json> cached_json(OfflineStore& store, std::string_view cache_key) {
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return std::nullopt;
    return parse_json(cache_get(*store.conn, cache_key));
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return base::parse_json_bounded(*text);
}

}  // namespace tk::offline
