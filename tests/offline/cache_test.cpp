/*
 * Sends upstream answers through cache_upstream_answer on the fixture's database, then reads them
 * back two ways: the whole answer by its key, and the rows of items and clients taken from its
 * "data" array. The fixture's store and conn() reach the same database, so a loop with several
 * cases clears the tables between them or reuses one key on purpose. The remaining tests cover the
 * helpers around that path: the key, the field readers, the null answer and the per-company time
 * kept in store.seen and in kv.
 */
#include "offline/cache.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "db_fixture.hpp"

namespace tk::offline::test {

using nlohmann::json;

// The three-segment form is what makes an answer count as a list; the company inside it is the
// same "7" that the tests pass as the company argument.
const std::vector<std::string> items_path = {"companies", "7", "items"};
const std::vector<std::string> clients_path = {"companies", "7", "clients"};

// The query is neither sorted nor decoded, so "?b=2&a=1" and "?a=1&b=2" are two entries, and a
// lone "?" gives another key than no query at all.
TEST(MakeCacheKey, SegmentsJoinedThenTheQueryAsReceived) {
    struct Case {
        std::vector<std::string> segments;
        std::string query;
        std::string key;
    };
    for (const auto& c : {
             Case{{"companies", "7", "items"}, "?limit=60", "companies/7/items?limit=60"},
             Case{{"companies", "7", "items"}, "?b=2&a=1", "companies/7/items?b=2&a=1"},
             Case{{"companies", "7", "items"}, "?search=pi%C3%B1a", "companies/7/items?search=pi%C3%B1a"},
             Case{{"me"}, "", "me"},
             Case{{"companies", "a b", "settings"}, "", "companies/a b/settings"},
             Case{{"companies", "7", "items"}, "?", "companies/7/items?"},
         }) {
        EXPECT_EQ(make_cache_key(c.segments, c.query), c.key);
    }
}

// The readers turn a wrong type, a null, a missing member or a value that is no object into "" or
// 0 instead of throwing, so one odd element cannot stop a whole list.
TEST(JsonFields, TextsAndNumbers) {
    json item = {{"name", "Té"}, {"barcode", 12}, {"category_id", nullptr}, {"id", "i1"}};
    EXPECT_EQ(json_text_field(item, "name"), "Té");
    EXPECT_EQ(json_text_field(item, "barcode"), "");
    EXPECT_EQ(json_text_field(item, "category_id"), "");
    EXPECT_EQ(json_text_field(item, "missing"), "");
    // An array that contains the text "name" still has no member of that name.
    EXPECT_EQ(json_text_field(json::array({"name"}), "name"), "");

    struct Case {
        std::string number;
        std::int64_t value;
    };
    // Numbers count when they are JSON integers that fit in 64 signed bits. 12.0 and 1e2 parse as
    // floating point and give 0, and 9223372036854775808, one above INT64_MAX, gives 0 rather than
    // wrapping to a negative value.
    for (const auto& c : {Case{"12", 12}, Case{"-3", -3}, Case{"12.0", 0}, Case{"1e2", 0}, Case{"\"12\"", 0},
                          Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", 0},
                          Case{"-9223372036854775808", INT64_MIN}, Case{"null", 0}, Case{"true", 0}}) {
        // The case is spliced in as raw JSON, not as a string, so "\"12\"" becomes a text member
        // and null a real null.
        EXPECT_EQ(json_number_field(json::parse(R"({"number":)" + c.number + "}")), c.value) << c.number;
    }
    EXPECT_EQ(json_number_field(json::object()), 0);
    EXPECT_EQ(json_number_field(json(5)), 0);
}

class Cache : public OfflineDb {
protected:
    // The fixed order lets tests list the expected rows by id whatever order they were written in.
    // It needs a table with both company and id, so the cache table cannot be read through it.
    std::vector<std::string> rows(const std::string& table, const std::string& columns) {
        return column(conn(), "SELECT " + columns + " FROM " + table + " ORDER BY company, id");
    }
    // Gives the stored text unparsed, with nullopt for a key that has no row, so a test can tell a
    // refused answer from one whose body is "null".
    std::optional<std::string> cached(const std::string& key) { return cache_get(conn(), key); }
};

// The limit counts the bytes of the whole body and is inclusive. What passes is stored byte for
// byte, spaces included; what fails leaves no row.
TEST_F(Cache, OnlyUtf8JsonUpToTwoMebibytesIsKept) {
    // Two bytes go to the quotes, so string_of(n) is valid JSON of exactly n bytes. The size must
    // be at least 2, or the unsigned subtraction wraps.
    auto string_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
    struct Case {
        std::string what;
        std::string body;
        bool kept;
    };
    // nlohmann's parser skips a leading byte-order mark by itself, so the last case holds the
    // cache to a stricter rule than "the parser takes it".
    for (const auto& c : {Case{"exactly 2 MiB", string_of(max_cached_answer), true},
                          Case{"one byte more", string_of(max_cached_answer + 1), false},
                          Case{"an empty array", "[]", true}, Case{"null", "null", true},
                          Case{"HTML", "<html><body>hi</body></html>", false}, Case{"empty", "", false},
                          Case{"not UTF-8", "\"\xff\"", false}, Case{"JSON with spaces", " { \"b\" : 1 } ", true},
                          Case{"a byte-order mark first", "\xEF\xBB\xBF{\"b\":1}", false}}) {
        cache_upstream_answer(store, "", {"me"}, "me", c.body);
        EXPECT_EQ(cached("me"), c.kept ? std::optional<std::string>(c.body) : std::nullopt) << c.what;
        // Every case uses the key "me": without this, the body kept by one case would still be
        // found by the next one that expects nothing.
        exec_batch(conn(), "DELETE FROM cache");
    }
}

TEST_F(Cache, AnswersNestedTooDeepAreNotKept) {
    // {"data":[ ... ]} opens two levels around the element.
    auto page = [](int element_depth) {
        // For example, an element_depth of 3 gives {"data":[[[[]]]]}, which is five levels deep:
        // the object, its array and three more.
        return R"({"data":[)" + std::string(element_depth, '[') + std::string(element_depth, ']') + "]}";
    };
    struct Case {
        std::string what;
        int element_depth;
        bool kept;
    };
    // The two levels of the page are taken off, so the first case lands exactly on max_json_depth
    // and the second one past it. The last is deep enough that code recursing once per level could
    // run out of stack.
    for (const auto& c : {Case{"at the limit", base::max_json_depth - 2, true},
                          Case{"one level more", base::max_json_depth - 1, false},
                          Case{"a hundred thousand levels", 100'000, false}}) {
        cache_upstream_answer(store, "7", items_path, "companies/7/items", page(c.element_depth));
        EXPECT_EQ(cached("companies/7/items").has_value(), c.kept) << c.what;
        // The element is an array without an "id", yet it still makes one row, under the empty id.
        // A refused answer must leave no row either, so the depth check covers the rows as well as
        // the answer.
        EXPECT_EQ(rows("items", "id").size(), c.kept ? 1u : 0u) << c.what;
        // Both tables are cleared, since the row left by the first case would make the count 1 in
        // the cases that expect 0.
        exec_batch(conn(), "DELETE FROM cache; DELETE FROM items");
    }
}

TEST_F(Cache, ListPagesRefreshTheirRows) {
    cache_upstream_answer(store, "7", items_path, "companies/7/items?limit=60",
                          R"({"data":[{"id":"i1","name":"Té verde","number":3,"barcode":"779","category_id":"c1",)"
                          R"("is_active":false,"z":1,"a":[1]},{"id":"i2","name":"PIÑA"}],"total":2})");
    // The stored body is the element written again with its members sorted, so "a" comes before
    // "z" here although the page had them the other way round. Members the element lacks become ""
    // or 0 in their columns, while a missing is_active means active: i2 gives 7|i2|PIÑA||0||1.
    EXPECT_EQ(rows("items", "company || '|' || id || '|' || name || '|' || barcode || '|' || number || '|' || "
                            "category_id || '|' || active || '|' || body"),
              (std::vector<std::string>{
                  R"(7|i1|Té verde|779|3|c1|0|{"a":[1],"barcode":"779","category_id":"c1","id":"i1","is_active":false,"name":"Té verde","number":3,"z":1})",
                  R"(7|i2|PIÑA||0||1|{"id":"i2","name":"PIÑA"})"}));

    // A later page (a search page too) replaces what it lists and deletes nothing.
    cache_upstream_answer(store, "7", items_path, "companies/7/items?search=t",
                          R"({"data":[{"id":"i1","name":"Té negro","is_active":true}]})");
    // i1 goes from inactive to active with its new element, while i2, absent from the second page,
    // keeps its row.
    EXPECT_EQ(rows("items", "id || '|' || name || '|' || active"),
              (std::vector<std::string>{"i1|Té negro|1", "i2|PIÑA|1"}));
    // The answer itself is kept exactly as received.
    EXPECT_EQ(cached("companies/7/items?search=t"), R"({"data":[{"id":"i1","name":"Té negro","is_active":true}]})");
}

// Each row's body is compact_json of its element and its columns are what the parsed element gives, on
// both ways to the compact form: an answer the one pass writes, and one with a fraction, an exponent or a
// member given twice, which goes the parsed way.
TEST_F(Cache, RowBodiesAndColumnsAreThoseOfTheParsedElements) {
    for (const std::string& element : std::vector<std::string>{
             R"({"name":"b\u00e9 \"q\" \/ \t\u0001 \ud83d\ude00","id":"e1","z":{"y":[1,{"b":2,"a":1}]},"number":-7})",
             R"({"id":"e2","barcode":"\u0041\u0000B","category_id":"c","is_active":false,)"
             R"("number":18446744073709551615})",
             R"({"id":"e3","price":12.50,"weight":1e3,"number":9223372036854775807})",
             R"({"id":"e4","name":"first","name":"second","is_active":true,"is_active":false})",
             R"({"id":"e5","\u006eame":"escaped name","number":-0})",
         }) {
        SCOPED_TRACE(element);
        // rows() lists the whole table, so the element before must be gone for the comparison with
        // a single row to hold.
        exec_batch(conn(), "DELETE FROM items");
        cache_upstream_answer(store, "7", items_path, "k", R"({"data":[)" + element + "]}");
        json parsed = json::parse(element);
        // The expected body comes from parsing the element separately, so a difference between the
        // two ways of writing the compact form shows up here.
        EXPECT_EQ(rows("items", "body"), std::vector<std::string>{compact_json(parsed)});
        EXPECT_EQ(rows("items",
                       "id || '|' || name || '|' || barcode || '|' || category_id || '|' || number || '|' || active"),
                  std::vector<std::string>{json_text_field(parsed, "id") + "|" + json_text_field(parsed, "name") + "|" +
                                           json_text_field(parsed, "barcode") + "|" +
                                           json_text_field(parsed, "category_id") + "|" +
                                           std::to_string(json_number_field(parsed)) + "|" +
                                           (parsed.value("is_active", true) ? "1" : "0")});
    }
    // A NUL byte in a text column is stored, not cut: the column holds all three characters.
    cache_upstream_answer(store, "7", items_path, "k", R"({"data":[{"id":"n","barcode":"A\u0000B"}]})");
    // SQLite's length() of a text stops at the first NUL and would give 1; the cast to BLOB makes
    // it count all the bytes.
    EXPECT_EQ(column(conn(), "SELECT length(CAST(barcode AS BLOB)) FROM items WHERE id = 'n'"),
              std::vector<std::string>{"3"});
}

// The cached answer and the rows of its list are one transaction: one commit, one sync to disk.
TEST_F(Cache, AListAnswerAndItsRowsCommitOnce) {
    int commits = 0;
    // The hook must return 0, which the comma expression does after counting: any other value
    // makes SQLite turn the commit into a rollback.
    sqlite3_commit_hook(conn().get(), [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
    cache_upstream_answer(store, "7", items_path, "k", R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
    // The hook holds a pointer to the local count, and the connection outlives this function, so
    // it has to be removed before the test ends.
    sqlite3_commit_hook(conn().get(), nullptr, nullptr);
    // With each statement committing by itself the count would be 4: one for the answer and one
    // for each of the three rows.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(rows("items", "id"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(cached("k"));
}

// A list read again as it was changes no row, so its commit writes no page; a changed element, a changed
// answer or a later second still writes what it would have.
TEST_F(Cache, AListReadAgainAsItWasChangesNoRow) {
    // With the real clock, a second passing between two writes would change saved_at and so the
    // counts below.
    base::PinnedNow now(1'800'000'000);
    const std::string items = R"({"data":[{"id":"a","name":"Agua","number":1},{"id":"b","name":"Pan"}]})";
    const std::string clients = R"({"data":[{"id":"c1","name":"Ana","document_number":"1"}]})";
    auto write = [&](const std::string& item_page, const std::string& client_page) {
        // SQLite counts the rows inserted, updated or deleted since the connection was opened, so
        // the difference is what these two answers changed. An upsert that leaves its row alone
        // adds nothing.
        auto before = sqlite3_total_changes64(conn().get());
        cache_upstream_answer(store, "7", items_path, "companies/7/items", item_page);
        cache_upstream_answer(store, "7", clients_path, "companies/7/clients", client_page);
        return sqlite3_total_changes64(conn().get()) - before;
    };
    // Two item rows, one client row and two answers.
    EXPECT_EQ(write(items, clients), 5);
    auto stored = rows("items", "id || '|' || name || '|' || number || '|' || body");
    EXPECT_EQ(write(items, clients), 0);
    EXPECT_EQ(rows("items", "id || '|' || name || '|' || number || '|' || body"), stored);

    // One element changed: its row and the answer.
    EXPECT_EQ(write(R"({"data":[{"id":"a","name":"Agua","number":2},{"id":"b","name":"Pan"}]})", clients), 2);
    // The element of b has no number, hence the 0.
    EXPECT_EQ(rows("items", "id || '|' || number"), (std::vector<std::string>{"a|2", "b|0"}));
    // The same bodies a second later: the answers' times only.
    now.advance(1);
    EXPECT_EQ(write(R"({"data":[{"id":"a","name":"Agua","number":2},{"id":"b","name":"Pan"}]})", clients), 2);
    // DISTINCT gives a single value only if both answers moved to the new second, 1800000000 + 1.
    EXPECT_EQ(column(conn(), "SELECT DISTINCT saved_at FROM cache"), std::vector<std::string>{"1800000001"});
    // The same elements in another answer: the answer only.
    EXPECT_EQ(write(R"({"data":[{"id":"a","name":"Agua","number":2},{"id":"b","name":"Pan"}],"total":2})", clients),
              1);
    EXPECT_EQ(cached("companies/7/items"),
              R"({"data":[{"id":"a","name":"Agua","number":2},{"id":"b","name":"Pan"}],"total":2})");
    // A client's column that only its body holds: the row.
    EXPECT_EQ(write(R"({"data":[{"id":"a","name":"Agua","number":2},{"id":"b","name":"Pan"}],"total":2})",
                    R"({"data":[{"id":"c1","name":"Ana","document_number":"1","x":1}]})"),
              2);
}

// Flags count only as real JSON booleans: an is_active of null or "false" leaves the row active,
// and an is_final_consumer of "true" leaves final at 0.
TEST_F(Cache, ItemAndClientRowsFromOddObjects) {
    cache_upstream_answer(store, "7", items_path, "k1",
                          R"({"data":[{"id":"a","is_active":null,"number":12.0},{"id":"b","is_active":"false"},)"
                          R"(5,{"name":"no id"}]})");
    // A non-object and an object without "id" both land under the empty id: the later one stays.
    EXPECT_EQ(rows("items", "id || '|' || name || '|' || number || '|' || active || '|' || body"),
              (std::vector<std::string>{R"(|no id|0|1|{"name":"no id"})", R"(a||0|1|{"id":"a","is_active":null,"number":12.0})",
                                        R"(b||0|1|{"id":"b","is_active":"false"})"}));

    // The name column of a client joins name, commercial_name and display_name with spaces, and a
    // missing part leaves its space behind. So c1 is stored as "Ana" and two spaces, and c3, with
    // none of the three, as two spaces.
    cache_upstream_answer(store, "7", clients_path, "k2",
                          R"({"data":[{"id":"c1","name":"Ana"},{"id":"c2","name":"Bo","commercial_name":"Bo SA",)"
                          R"("display_name":"Bobo","document_number":"20-1","number":4,"is_final_consumer":true,)"
                          R"("is_active":false},{"id":"c3","is_final_consumer":"true"}]})");
    EXPECT_EQ(rows("clients", "id || '|' || name || '|' || document || '|' || number || '|' || final || '|' || active"),
              (std::vector<std::string>{"c1|Ana  ||0|0|1", "c2|Bo Bo SA Bobo|20-1|4|1|0", "c3|  ||0|0|1"}));
}

TEST_F(Cache, AnElementThatCannotBeWrittenIsDroppedAndTheNextFollows) {
    // Bodies longer than 40 bytes cannot be bound on this connection.
    sqlite3_limit(conn().get(), SQLITE_LIMIT_LENGTH, 40);
    // The upserts are called directly here, so the test takes the connection's lock itself.
    std::lock_guard guard(store.conn_mutex);
    // The name of b is 40 bytes already, so its body with the braces and the id passes the limit.
    // The good elements on both sides show that the failure undoes nothing before it and stops
    // nothing after it; among the clients the bad one comes first.
    upsert_items(conn(), "7", {json{{"id", "a"}}, json{{"id", "b"}, {"name", std::string(40, 'x')}}, json{{"id", "c"}}});
    upsert_clients(conn(), "7", {json{{"id", "d"}, {"name", std::string(40, 'x')}}, json{{"id", "e"}}});
    // The limit is raised again before the tables are read, so that the reading is not held to 40
    // bytes.
    sqlite3_limit(conn().get(), SQLITE_LIMIT_LENGTH, 1'000'000'000);
    EXPECT_EQ(rows("items", "id"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(rows("clients", "id"), (std::vector<std::string>{"e"}));
    // The batch was committed: nothing is left open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(conn().get()), 0);
}

// Each case breaks one condition: a fourth segment, a "data" that is an object, a top-level array
// without "data", a list that has no table, and a first segment other than "companies".
TEST_F(Cache, OnlyThreeSegmentListsWithADataArrayWriteRows) {
    struct Case {
        std::vector<std::string> segments;
        std::string body;
    };
    for (const auto& c : {Case{{"companies", "7", "items", "42"}, R"({"data":[{"id":"x"}]})"},
                          Case{{"companies", "7", "items"}, R"({"data":{"id":"x"}})"},
                          Case{{"companies", "7", "items"}, R"([{"id":"x"}])"},
                          Case{{"companies", "7", "products"}, R"({"data":[{"id":"x"}]})"},
                          Case{{"company", "7", "items"}, R"({"data":[{"id":"x"}]})"}}) {
        // The key is the same throughout, so each answer replaces the one before and the check
        // reads the latest body.
        cache_upstream_answer(store, "7", c.segments, "key", c.body);
        EXPECT_EQ(cached("key"), c.body);  // cached all the same
    }
    EXPECT_TRUE(rows("items", "id").empty());
    EXPECT_TRUE(rows("clients", "id").empty());
}

// The JSON text "null" is a stored answer in its own right, different from having no row. When
// company "8" writes the same key, the body is replaced but the company column keeps "7".
TEST_F(Cache, NullShiftAndTheFirstCompanyStay) {
    cache_null_answer(store, "companies/7/cash-shifts/current", "7");
    EXPECT_EQ(cached("companies/7/cash-shifts/current"), "null");
    cache_upstream_answer(store, "8", {"companies", "7", "cash-shifts", "current"}, "companies/7/cash-shifts/current",
                          R"({"id":"s1"})");
    EXPECT_EQ(cached("companies/7/cash-shifts/current"), R"({"id":"s1"})");
    EXPECT_EQ(column(conn(), "SELECT company FROM cache"), std::vector<std::string>{"7"});
}

// A write needs 60 seconds since the last one: 1059 - 1000 = 59 is skipped and 1060 - 1000 = 60 is
// written. At 900 the difference is negative, which is below 60 as well.
TEST_F(Cache, TouchCompanyWritesAtMostOnceAMinute) {
    auto written = [&] { return kv_get(conn(), "company:7"); };
    touch_company(store, "7", 1000);
    EXPECT_EQ(written(), "1000");
    touch_company(store, "7", 1059);
    EXPECT_EQ(written(), "1000");
    touch_company(store, "7", 1060);
    EXPECT_EQ(written(), "1060");
    touch_company(store, "7", 900);  // a clock gone back counts as recent
    EXPECT_EQ(written(), "1060");
    // Each company has its own time: 8 is written at once, although 7 was written a second
    // earlier.
    touch_company(store, "8", 1061);
    EXPECT_EQ(kv_get(conn(), "company:8"), "1061");

    // Without a connection the memo still moves, so the next write waits a minute.
    auto conn = std::move(store.conn);
    // 1200 - 1060 = 140 would be due for a write, but with the connection moved away only
    // store.seen can change.
    touch_company(store, "7", 1200);
    EXPECT_EQ(store.seen.at("7"), 1200);
    // The connection has to be back before written() reads from it.
    store.conn = std::move(conn);
    // 1259 - 1200 = 59 is measured from the time in store.seen, not from the 1060 still in the
    // table, so nothing is written.
    touch_company(store, "7", 1259);
    // The local conn hides the fixture's conn() by now; written was defined before it and still
    // calls the method.
    EXPECT_EQ(written(), "1060");
}

// A store built by itself holds no connection. The calls must return quietly, and touch_company
// still notes the time in store.seen.
TEST(CacheWithoutConnection, StoresNothing) {
    OfflineStore store;
    cache_upstream_answer(store, "7", items_path, "k", R"({"data":[{"id":"x"}]})");
    cache_null_answer(store, "k", "7");
    touch_company(store, "7", 5);
    EXPECT_EQ(store.seen.at("7"), 5);
}

}  // namespace tk::offline::test
