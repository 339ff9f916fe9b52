/*
 * Opens encrypted stores through open_offline_store and checks what a caller can rely on: the
 * schema, the connection's settings, the errors for files that cannot be read, and data that
 * outlives a reopening. Tests that look at the file or open it again first reset store.conn, after
 * which conn() must not be used. The others work on the open connection: the kv and cache rows,
 * and the prepared statements it keeps for reuse.
 */
#include "offline/database.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "db_fixture.hpp"

namespace tk::offline::test {

TEST_F(OfflineDb, SchemaIsTheFixedBatchAndReopeningKeepsData) {
    // SQLite keeps each statement from its name on, without IF NOT EXISTS and the closing ";".
    std::vector<std::string> expected = {
        "kv|CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "cache|CREATE TABLE cache (url TEXT PRIMARY KEY, company TEXT NOT NULL, body TEXT NOT NULL, saved_at "
        "INTEGER NOT NULL)",
        "items|CREATE TABLE items (\n"
        "    company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, barcode TEXT NOT NULL,\n"
        "    number INTEGER NOT NULL, category_id TEXT NOT NULL, active INTEGER NOT NULL, body TEXT NOT NULL,\n"
        "    PRIMARY KEY (company, id))",
        "clients|CREATE TABLE clients (\n"
        "    company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, document TEXT NOT NULL,\n"
        "    number INTEGER NOT NULL, final INTEGER NOT NULL, active INTEGER NOT NULL, body TEXT NOT NULL,\n"
        "    PRIMARY KEY (company, id))",
        "outbox|CREATE TABLE outbox (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, user_id TEXT NOT NULL,\n"
        "    kind TEXT NOT NULL, path TEXT NOT NULL, body TEXT NOT NULL, ref TEXT NOT NULL UNIQUE,\n"
        "    seq INTEGER NOT NULL, captured_at TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',\n"
        "    attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL "
        "DEFAULT '',\n"
        "    total_cents INTEGER NOT NULL DEFAULT 0, idempotency_key TEXT NOT NULL DEFAULT '', created_at INTEGER "
        "NOT NULL)",
        "outbox_pending|CREATE INDEX outbox_pending ON outbox (company, status, id)",
        "items_by_name|CREATE INDEX items_by_name ON items (company, name COLLATE NOCASE, id, barcode, number, "
        "category_id, active)",
    };
    // Rows without sql are the indexes SQLite makes by itself for PRIMARY KEY and UNIQUE, and
    // sqlite_sequence is its table for AUTOINCREMENT. The rowid gives the order in which things
    // were created, so the order of the batch is checked as well.
    const std::string query =
        "SELECT name || '|' || sql FROM sqlite_master WHERE sql IS NOT NULL AND name <> 'sqlite_sequence' ORDER BY rowid";
    EXPECT_EQ(column(conn(), query), expected);
    // IF NOT EXISTS is what lets the batch meet tables that are already there when a store is
    // opened again.
    EXPECT_TRUE(schema_sql.starts_with("\nCREATE TABLE IF NOT EXISTS kv "));

    // The connection is SQLCipher's, in WAL mode with full synchronous writes and a busy timeout.
    EXPECT_FALSE(column(conn(), "PRAGMA cipher_version").at(0).empty());
    EXPECT_EQ(column(conn(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // 2 is SQLite's value for FULL.
    EXPECT_EQ(column(conn(), "PRAGMA synchronous"), std::vector<std::string>{"2"});
    EXPECT_EQ(column(conn(), "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});

    kv_set(conn(), "device", "d-1");
    // The first connection is closed before the file is opened again, so what is read below comes
    // from the file. From here on the queries go through again.
    store.conn.reset();
    auto again = open_offline_store(path(), key_a);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(kv_get(**again, "device"), "d-1");
    EXPECT_EQ(column(**again, query), expected);

    // A store written before the search index had it gets it when it opens.
    ASSERT_TRUE(exec_batch(**again, "DROP INDEX items_by_name"));
    // Closed once more, so that the next opening has to put the dropped index back. It was the
    // last thing created, so the new one comes last by rowid too and the same expected list holds.
    again->reset();
    auto reopened = open_offline_store(path(), key_a);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(column(**reopened, query), expected);
}

TEST_F(OfflineDb, TheFileIsEncrypted) {
    kv_set(conn(), "device", "plain-text-marker");
    store.conn.reset();  // checkpoints the WAL into the file
    auto bytes = read_bytes(path());
    // On a nearly empty file the searches below would succeed without proving anything.
    ASSERT_GT(bytes.size(), 4096u);
    // An unencrypted SQLite file begins with this text, so its absence shows that the header is
    // encrypted too, not just the rows.
    EXPECT_FALSE(bytes.starts_with("SQLite format 3"));
    EXPECT_EQ(bytes.find("plain-text-marker"), std::string::npos);
    EXPECT_EQ(bytes.find(key_a), std::string::npos);
}

// A wrong key on a good file and the right key on other contents give the same code and the same
// message, so a caller cannot tell the two apart from the error.
TEST_F(OfflineDb, AFileTheKeyCannotOpenIsNotADatabase) {
    kv_set(conn(), "device", "d-1");
    // Closing the store first leaves offline.db as an ordinary closed file, which the first case
    // then opens with another key.
    store.conn.reset();
    write_bytes(dir.path() / "garbage.db", std::string(8192, 'x'));
    write_bytes(dir.path() / "text.db", "hello, this is not a database\n");
    struct Case {
        std::string file;
        std::string key;
    };
    for (const auto& c : {Case{"offline.db", key_b}, Case{"garbage.db", key_a}, Case{"text.db", key_a}}) {
        auto opened = open_offline_store(dir.path() / c.file, c.key);
        ASSERT_FALSE(opened) << c.file << " " << c.key;
        EXPECT_EQ(opened.error().primary(), SQLITE_NOTADB) << c.file;
        EXPECT_EQ(opened.error().message, "file is not a database");
    }
    // The attempt with the wrong key did no harm to the file: its own key still opens it.
    EXPECT_TRUE(open_offline_store(path(), key_a));
}

TEST_F(OfflineDb, TheKeyIsRawNotAPassphrase) {
    store.conn.reset();
    // The same 64 characters given as a passphrase derive another key, which cannot read the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    Connection conn(raw);
    // SQLCipher accepts the key here without checking it. It takes a key as raw only in the form
    // x'...', and derives one from any other text; a mismatch shows when the first page is read,
    // so the error is expected at step().
    ASSERT_EQ(sqlite3_key_v2(raw, "main", key_a.data(), static_cast<int>(key_a.size())), SQLITE_OK);
    Statement count(conn, "SELECT count(*) FROM sqlite_master");
    EXPECT_EQ(count.step(), SQLITE_NOTADB);
}

// A key that was not set gives nullopt, while one set to "" gives "", so the two stay apart.
// Setting a key again replaces its value.
TEST_F(OfflineDb, KeyValueRows) {
    EXPECT_EQ(kv_get(conn(), "device"), std::nullopt);
    kv_set(conn(), "device", "first");
    kv_set(conn(), "device", "second");
    kv_set(conn(), "set_aside", "");
    EXPECT_EQ(kv_get(conn(), "device"), "second");
    EXPECT_EQ(kv_get(conn(), "set_aside"), "");
    // Keys are bound, never spliced into the statement.
    kv_set(conn(), "x'); DROP TABLE kv; --", "v");
    EXPECT_EQ(kv_get(conn(), "x'); DROP TABLE kv; --"), "v");
    // Three rows: device, set_aside and the key with the quote in it. The second write to device
    // added none, and the table still exists.
    EXPECT_EQ(column(conn(), "SELECT count(*) FROM kv"), std::vector<std::string>{"3"});
}

// Writing the same key again replaces the body but keeps the company that wrote it first, so "8"
// leaves no trace in the company column.
TEST_F(OfflineDb, CacheRowsKeepTheirFirstCompany) {
    cache_put(conn(), "companies/7/items?limit=60", "7", R"({"data":[]})");
    cache_put(conn(), "companies/7/items?limit=60", "8", R"({"data":[1]})");
    EXPECT_EQ(cache_get(conn(), "companies/7/items?limit=60"), R"({"data":[1]})");
    // Keys are compared as whole texts; a query with its parts swapped is another key.
    EXPECT_EQ(cache_get(conn(), "companies/7/items?60=limit"), std::nullopt);
    EXPECT_EQ(column(conn(), "SELECT company FROM cache"), std::vector<std::string>{"7"});
    auto saved_at = std::stoll(column(conn(), "SELECT saved_at FROM cache").at(0));
    // The clock is not pinned here, so the time is allowed to differ by five seconds.
    EXPECT_NEAR(static_cast<double>(saved_at), static_cast<double>(base::now_secs()), 5.0);
}

TEST_F(OfflineDb, CachedJson) {
    cache_put(conn(), "companies/7/cash-shifts/current", "7", "null");
    cache_put(conn(), "me", "", R"({"id":"u1"})");
    // cache_put stores whatever body it is given, so cached_json has to cope with one that does
    // not parse: it answers nullopt, as for a missing key.
    cache_put(conn(), "broken", "", "<html>");
    // A cached null is a JSON value inside the optional and must not be confused with nullopt,
    // which means that there is no answer.
    EXPECT_EQ(cached_json(store, "companies/7/cash-shifts/current"), nlohmann::json(nullptr));
    EXPECT_EQ(cached_json(store, "me"), nlohmann::json({{"id", "u1"}}));
    EXPECT_EQ(cached_json(store, "broken"), std::nullopt);
    EXPECT_EQ(cached_json(store, "missing"), std::nullopt);
    // Without a connection the answer is nullopt as well, even for a key that was just readable.
    store.conn.reset();
    EXPECT_EQ(cached_json(store, "me"), std::nullopt);
}

// A statement is prepared once per text and handed out again once it is back; a second user of a text still
// in use gets one of its own.
TEST_F(OfflineDb, StatementsAreKeptPerTextAndNeverSharedWhileInUse) {
    const std::string_view sql = "SELECT value FROM kv WHERE key = ?1";
    sqlite3_stmt* first = conn().acquire(sql);
    ASSERT_NE(first, nullptr);
    sqlite3_stmt* second = conn().acquire(sql);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The second is handed back before the first, and the next acquire must give out the first
    // again instead of preparing another.
    conn().release(second);
    conn().release(first);
    EXPECT_EQ(conn().acquire(sql), first);
    conn().release(first);
    // A text that cannot be prepared gives a null pointer, so whoever calls acquire has to check
    // for it.
    EXPECT_EQ(conn().acquire("SELECT nothing FROM nowhere"), nullptr);

    // Reading one query while the same text runs again inside the loop.
    kv_set(conn(), "a", "1");
    kv_set(conn(), "b", "2");
    // The text is the same as the one column() runs inside the loop. If both shared one prepared
    // statement, the inner run would move the outer one and the loop would not see "a" and "b"
    // once each.
    Statement outer(conn(), "SELECT key FROM kv ORDER BY key");
    std::vector<std::string> seen;
    while (outer.step() == SQLITE_ROW) {
        seen.push_back(*outer.text(0));
        EXPECT_EQ(column(conn(), "SELECT key FROM kv ORDER BY key"), (std::vector<std::string>{"a", "b"}));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    // A kept statement comes back with no parameter still bound.
    {
        // The block ends this Statement's life, so the prepared statement goes back to the
        // connection before the next one asks for the same text.
        Statement bound(conn(), sql);
        bound.bind(1, std::string_view("a"));
        EXPECT_EQ(bound.step(), SQLITE_ROW);
    }
    Statement again(conn(), sql);
    // A parameter that is not bound is NULL, and key = NULL matches no row. Had "a" stayed bound,
    // its row would come back here.
    EXPECT_NE(again.step(), SQLITE_ROW);
}

// SQLite cannot open a folder as a database file. That must give another code than SQLITE_NOTADB,
// so that callers can tell a path that does not open from contents the key cannot read.
TEST(OpenOfflineStore, OtherFailuresAreNotNotADatabase) {
    tk::test::TempDir dir;
    auto opened = open_offline_store(dir.path(), key_a);  // a folder
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().primary(), SQLITE_NOTADB);
    EXPECT_FALSE(opened.error().message.empty());
}

}  // namespace tk::offline::test
