/*
 * Feeds answers into the offline store through cache_upstream_answer, then asks for paths through
 * answer_offline or answer_offline_get and checks what comes back without the server. Item and
 * client lists become catalog rows that can be searched, while other answers are found by their
 * exact path and query. The item search is checked twice, against a table of expected ids and
 * against the text of a simpler reference statement run on the same rows. Further tests interrupt
 * a search part way, take the connection away, and go through requests that end in a 503.
 */
#include "offline/answers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "db_fixture.hpp"
#include "base/text.hpp"
#include "offline/cache.hpp"
#include "offline/case_fold.hpp"
#include "offline/statement.hpp"

namespace tk::offline::test {

using nlohmann::json;

// Names and values are both form-decoded, so se%61rch is found as search and "a+b%2Bc" gives "a
// b+c"; names are case-sensitive. The first of repeated names wins. An escape that is not two hex
// digits stays as text, and a byte that is not UTF-8, such as %FF, turns into U+FFFD. A missing
// parameter and one without a value both give an empty string.
TEST(QueryParam, FormDecodedFirstValue) {
    struct Case {
        std::string query;
        std::string name;
        std::string value;
    };
    for (const auto& c : {
             Case{"?search=pi%C3%B1a&limit=5", "search", "piña"},
             Case{"?search=a+b%2Bc", "search", "a b+c"},
             Case{"?limit=1&limit=2", "limit", "1"},
             Case{"??limit=3", "limit", "3"},
             Case{"limit=4", "limit", "4"},
             Case{"?limit", "limit", ""},
             Case{"?limit=a=b", "limit", "a=b"},
             Case{"?other=1", "limit", ""},
             Case{"", "limit", ""},
             Case{"?se%61rch=x", "search", "x"},
             Case{"?search=100%&x=1", "search", "100%"},
             Case{"?search=%zz%4", "search", "%zz%4"},
             Case{"?search=%FF", "search", "\xEF\xBF\xBD"},
             Case{"?&&search=y", "search", "y"},
             Case{"?Search=x", "search", ""},
         }) {
        EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
    }
}

TEST(ListAnswer, CountsAndOnePage) {
    // page_size is 1 for an empty list, not 0, and total_pages stays 1.
    EXPECT_EQ(list_answer({}).dump(), R"({"data":[],"page":1,"page_size":1,"total":0,"total_pages":1})");
    EXPECT_EQ(list_answer({json(1), json("a")}).dump(),
              R"({"data":[1,"a"],"page":1,"page_size":2,"total":2,"total_pages":1})");
}

// A catalog as the online list pages leave it.
class Offline : public OfflineDb {
protected:
    void SetUp() override {
        OfflineDb::SetUp();
        json items = json::array();
        auto item = [&](std::string id, std::string name, int number, std::string barcode, std::string category,
                        bool active) {
            items.push_back({{"id", id}, {"name", name}, {"number", number}, {"barcode", barcode},
                             {"category_id", category}, {"is_active", active}});
        };
        // The ids follow neither the names nor the numbers, so an answer in id order would show.
        // i4 has no barcode and no category, and i2 is the one inactive item.
        item("i1", "PIÑA", 12, "7790001", "fruta", true);
        item("i2", "banana", 7, "7790002", "fruta", false);
        item("i3", "Agua", 3, "1200", "bebida", true);
        item("i4", "Ñandú de peluche", 120, "", "", true);
        item("i5", "agua con gas", 4, "7790012", "bebida", true);
        cache_upstream_answer(store, "7", {"companies", "7", "items"}, "companies/7/items?limit=60",
                              json{{"data", items}}.dump());
        // Its name contains that of i1 in company 7, so a search across companies would return
        // both ids.
        cache_upstream_answer(store, "8", {"companies", "8", "items"}, "companies/8/items",
                              R"({"data":[{"id":"other","name":"PIÑA de otra empresa"}]})");
        cache_upstream_answer(
            store, "7", {"companies", "7", "clients"}, "companies/7/clients",
            R"({"data":[{"id":"c1","name":"Zoe","document_number":"20-333","number":12},)"
            R"({"id":"c2","name":"Consumidor final","is_final_consumer":true},)"
            R"({"id":"c3","name":"ana","commercial_name":"Ana SRL","number":5},)"
            R"({"id":"c4","name":"Beto","display_name":"NÚÑEZ"}]})");
    }

    base::Response get(const std::string& path, const std::string& query = "",
                       replies::RequestLanguage language = std::nullopt) {
        return answer_offline(request("GET", path, query, language));
    }
    OfflineRequest request(const std::string& method, const std::string& path, const std::string& query = "",
                           replies::RequestLanguage language = std::nullopt) {
        std::vector<std::string> segments;
        std::size_t start = 0;
        while (true) {
            std::size_t slash = path.find('/', start);
            // After the last slash the length is npos - start, which substr cuts to what is left:
            // "a/b" gives "a" and then "b". An empty path gives one empty segment.
            segments.push_back(path.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::string company = segments.size() > 1 && segments[0] == "companies" ? segments[1] : "";
        return OfflineRequest{.method = method, .store = store, .company = company, .user_id = "u1",
                              .segments = segments, .query = query, .body = "{}", .idempotency_key = "",
                              .language = language};
    }
    // The ids of a list answer, in order.
    std::vector<std::string> ids(const std::string& path, const std::string& query) {
        auto answer = answer_offline_get(store, request("GET", path).segments, query);
        std::vector<std::string> out;
        // A marker that keeps no answer apart from a list that is empty, which company 9 gets
        // below.
        if (!answer) return {"<nothing>"};
        for (const auto& element : (*answer)["data"]) out.push_back(element.value("id", "?"));
        return out;
    }
};

TEST_F(Offline, TheSameSearchAnswersFromTheCatalog) {
    auto response = get("companies/7/items", "?limit=60");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("X-TK-Offline"), "1");
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(response.headers.get("Cache-Control"), "no-store");
    auto answer = json::parse(response.body);
    EXPECT_EQ(answer["total"], 5);
    EXPECT_EQ(answer["page_size"], 5);
    EXPECT_EQ(answer["data"][0],
              json({{"id", "i3"}, {"name", "Agua"}, {"number", 3}, {"barcode", "1200"}, {"category_id", "bebida"},
                    {"is_active", true}}));
}

TEST_F(Offline, ItemSearches) {
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // A search matches a part of the name or barcode, or the whole number, while the barcode
    // filter wants the whole barcode: 120 finds nothing although 1200 exists. A status other than
    // active, such as ACTIVE, does not filter. Limits below 1 become 1, and text that is not an
    // integer or does not fit 64 bits gives the default, which is more than the five rows here.
    for (const auto& c : {
             Case{"", {"i3", "i5", "i2", "i1", "i4"}},  // by name with ASCII case folded: "Ñ" sorts after every ASCII letter
             Case{"?search=pi%C3%B1a", {"i1"}},
             Case{"?search=PI%C3%91A", {"i1"}},
             Case{"?search=%C3%B1and%C3%BA", {"i4"}},
             Case{"?search=AGUA", {"i3", "i5"}},
             Case{"?search=779", {"i5", "i2", "i1"}},  // barcodes
             Case{"?search=%2312", {"i1"}},             // "#12" is item number 12
             Case{"?search=%23%2312", {"i1"}},
             Case{"?search=12", {"i3", "i5", "i1"}},   // number 12, and "12" in barcodes 1200 and 7790012
             Case{"?search=+++", {"i3", "i5", "i2", "i1", "i4"}},  // spaces only: no text filter
             Case{"?search=%E3%80%80%C2%A0", {"i3", "i5", "i2", "i1", "i4"}},  // Unicode spaces only: no filter
             Case{"?search=%C2%A012%E3%80%80", {"i1"}},  // the number is read from the trimmed text
             Case{"?search=%E3%80%80agua", {}},          // the pattern is not trimmed
             Case{"?search=nada", {}},
             Case{"?barcode=1200", {"i3"}},
             Case{"?barcode=120", {}},
             Case{"?category_id=fruta", {"i2", "i1"}},
             Case{"?status=active", {"i3", "i5", "i1", "i4"}},
             Case{"?status=ACTIVE", {"i3", "i5", "i2", "i1", "i4"}},
             Case{"?search=agua&status=active&category_id=bebida&limit=1", {"i3"}},
             Case{"?limit=2", {"i3", "i5"}},
             Case{"?limit=0", {"i3"}},
             Case{"?limit=-5", {"i3"}},
             Case{"?limit=1000", {"i3", "i5", "i2", "i1", "i4"}},
             Case{"?limit=%2B2", {"i3", "i5"}},
             Case{"?limit=+2", {"i3", "i5", "i2", "i1", "i4"}},  // "+" is a space: the default
             Case{"?limit=%202", {"i3", "i5", "i2", "i1", "i4"}},  // a leading space: the default
             Case{"?limit=two", {"i3", "i5", "i2", "i1", "i4"}},
             Case{"?limit=99999999999999999999", {"i3", "i5", "i2", "i1", "i4"}},
             Case{"?limit=1&limit=3", {"i3"}},
         }) {
        EXPECT_EQ(ids("companies/7/items", c.query), c.ids) << c.query;
    }
    EXPECT_EQ(ids("companies/8/items", "?search=pi%C3%B1a"), std::vector<std::string>{"other"});
    EXPECT_EQ(ids("companies/9/items", ""), std::vector<std::string>{});
}

// The item search as it was before the store had an index in name order: the same statement on the primary
// key's walk and a sort. Every answer of the search must stay byte for byte this one's.
std::string reference_item_search(Connection& conn, std::string_view company, std::string_view query) {
    std::string search = query_param(query, "search");
    // The % and _ of the search stay LIKE wildcards, so "?search=%25" matches every name. The
    // folded pattern is compared with lower(), so the connection's lower() has to fold letters
    // such as Ñ too; the one built into SQLite folds ASCII only.
    std::string pattern = "%" + fold_case(search) + "%";
    std::string_view trimmed = base::trim_unicode_space(search);
    std::string text(trimmed);
    // find_first_not_of gives npos for an empty text or one made of # signs, and remove_prefix
    // must not go past the end, so min cuts it to the size. "##12" loses two characters and leaves
    // 12.
    trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of('#')));
    auto limit = base::parse_i64(query_param(query, "limit"));
    // No limit or an unreadable one gives 60, 0 and -5 give 1, and 1000 gives 500.
    std::int64_t capped = !limit ? 60 : *limit < 2 ? 1 : std::min<std::int64_t>(*limit, 500);
    // An empty ?2, ?5 or ?6 switches its own condition off. The order names no tie-breaker, so
    // names equal but for ASCII case come out as this plan yields them, and the search is held to
    // that order as well.
    Statement select(conn,
                     "SELECT body FROM items WHERE company = ?1\n"
                     "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(barcode) LIKE ?3 OR number = ?4)\n"
                     "AND (?5 = '' OR barcode = ?5)\n"
                     "AND (?6 = '' OR category_id = ?6)\n"
                     "AND (?7 = 0 OR active = 1)\n"
                     "ORDER BY name COLLATE NOCASE LIMIT ?8");
    // ?2 is the trimmed text and decides whether to filter at all, while ?3 keeps the spaces.
    // Where no number can be read, -1 is bound; the items compared here have numbers from 0 up, so
    // it matches none.
    select.bind(1, company)
        .bind(2, text)
        .bind(3, pattern)
        .bind(4, base::parse_i64(trimmed).value_or(-1))
        .bind(5, query_param(query, "barcode"))
        .bind(6, query_param(query, "category_id"))
        .bind(7, std::int64_t{query_param(query, "status") == "active" ? 1 : 0})
        .bind(8, capped);
    std::vector<json> bodies;
    while (select.step() == SQLITE_ROW) bodies.push_back(json::parse(*select.text(0)));
    return list_answer(std::move(bodies)).dump();
}

// A catalog with many ties of name (equal but for case, and equal), written in an order that is neither
// the ids' nor the names', so that an answer in another order of its ties would show.
TEST_F(OfflineDb, ItemSearchesAnswerAsTheSearchWithoutTheNameIndex) {
    const char* names[] = {"Piña colada", "PIÑA", "piña", "Pina", "Agua 20 oz", "agua", "AGUA", "Café molido",
                           "cafe", "Ñandú", "ñandú", "100% jugo", "Jugo_natural", "jugo natural", "Té", "té verde",
                           "İstanbul", "ΣΟΦΙΑ", "Ärger", "zeta"};
    std::vector<json> items;
    for (int i = 0; i < 600; ++i) {
        // 7919 shares no factor with 600, so at takes each value from 0 to 599 once: 0, 119, 238
        // and so on. The largest product, 599 * 7919 = 4,743,481, fits an int.
        int at = (i * 7919) % 600;  // a fixed shuffle of the ids
        // The fields repeat with different periods, so the filters cut across one another. Item
        // 123 has number 123, barcode 7790100123, category fruta and is active; item 126, a
        // multiple of 9, has no barcode.
        items.push_back({{"id", "i" + std::to_string(at)},
                         {"name", names[at % std::size(names)]},
                         {"number", at % 250},
                         {"barcode", at % 9 == 0 ? "" : "7790" + std::to_string(100000 + at)},
                         {"category_id", at % 3 == 0 ? "fruta" : "bebida"},
                         {"is_active", at % 4 != 0},
                         {"price_cents", at}});
    }
    upsert_items(conn(), "7", items);
    upsert_items(conn(), "8", {json{{"id", "x"}, {"name", "PIÑA"}, {"barcode", ""}, {"number", 1}}});

    // The checks at the end read answers 1 and 34 by position, so a new query belongs after the
    // latter. As a search, "779010012" finds nine barcodes, 7790100120 to 7790100129 without the
    // one item 126 lacks; as a barcode it finds none.
    const std::string queries[] = {
        "", "?search=pi%C3%B1a", "?search=PI%C3%91A", "?search=Pi%C3%B1A", "?search=pina", "?search=AGUA",
        "?search=caf%C3%A9", "?search=%C3%91", "?search=%25", "?search=_", "?search=a_u", "?search=100%25",
        "?search=jugo_", "?search=%25jugo%25natural", "?search=t%C3%A9", "?search=i%CC%87stanbul",
        "?search=%CF%83%CE%BF%CF%86%CE%B9%CE%B1", "?search=%C3%A4rger", "?search=7790100123", "?search=779010012",
        "?search=%2312", "?search=%23%23120", "?search=12", "?search=120", "?search=%23", "?search=+agua+",
        "?search=%E3%80%80", "?search=nada", "?barcode=7790100123", "?barcode=779010012", "?category_id=fruta",
        "?status=active", "?search=pi%C3%B1a&status=active&category_id=fruta", "?search=agua&limit=1",
        "?search=a&limit=500", "?limit=2", "?limit=0", "?search=%25&status=active&limit=200",
    };
    std::vector<std::string> answers;
    for (const auto& query : queries) answers.push_back(answer_offline_get(store, {"companies", "7", "items"}, query)->dump());
    std::string other = answer_offline_get(store, {"companies", "8", "items"}, "?search=pi%C3%B1a")->dump();

    // The index goes only after the answers are taken: dropped earlier, it would be missing from
    // the very searches under test, and left in place, the reference could use it too.
    ASSERT_TRUE(exec_batch(conn(), "DROP INDEX IF EXISTS items_by_name"));
    for (std::size_t i = 0; i < std::size(queries); ++i)
        EXPECT_EQ(answers[i], reference_item_search(conn(), "7", queries[i])) << queries[i];
    EXPECT_EQ(other, reference_item_search(conn(), "8", "?search=pi%C3%B1a"));
    // The table has teeth: most queries find several rows, with ties among them.
    EXPECT_EQ(json::parse(answers[1])["total"], 60);  // "piña": 90 rows, cut at the limit among ties
    EXPECT_GT(json::parse(answers[34])["total"], 400);  // "a", up to 500: a walk of nearly every row
}

// Interrupts the statements of a connection at the n-th check of SQLite's progress handler.
struct InterruptAt {
    int calls = 0;
    int at = 0;  // 0: never
    // SQLite takes a plain function and a pointer, hence the static member. A non-zero return ends
    // the running statement with SQLITE_INTERRUPT. calls is raised before the comparison, so the
    // first check is number 1 and an at of 0 is not met.
    static int check(void* self) {
        auto& me = *static_cast<InterruptAt*>(self);
        return ++me.calls == me.at ? 1 : 0;
    }
};

TEST_F(Offline, ASearchThatFailsPartWayFindsNothing) {
    std::function<std::size_t()> searches[] = {
        [&] { return search_items(conn(), "7", "", "", "", false, 60).size(); },
        [&] { return search_clients(conn(), "7", "", 60).size(); },
    };
    for (const auto& search : searches) {
        // The first run also prepares the statement that later runs reuse: the checks are counted on a
        // run like the later ones.
        search();
        InterruptAt counter;
        // An interval of 1 asks for a check about every virtual machine instruction, which makes
        // the interrupt points as dense as SQLite allows.
        sqlite3_progress_handler(conn().get(), 1, &InterruptAt::check, &counter);
        std::size_t whole = search();
        ASSERT_GT(whole, 1u);
        ASSERT_GT(counter.calls, 0);
        // Every point where the search can fail, after some rows have been read too.
        for (int at = 1; at <= counter.calls; ++at) {
            InterruptAt interrupt{0, at};
            sqlite3_progress_handler(conn().get(), 1, &InterruptAt::check, &interrupt);
            // Zero rows, not the ones read so far: a partial list would look like a complete
            // answer.
            EXPECT_EQ(search(), 0u) << "interrupted at check " << at << " of " << counter.calls;
        }
        // The handler still points at the last InterruptAt of the loop, which is gone, so it must
        // be removed before the next search.
        sqlite3_progress_handler(conn().get(), 0, nullptr, nullptr);
        EXPECT_EQ(search(), whole);
    }
}

TEST_F(Offline, ClientSearches) {
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // The searches go through commercial_name, display_name, document_number and number. A limit
    // of 1 keeps c2, so the limit applies after the ordering.
    for (const auto& c : {
             Case{"", {"c2", "c3", "c4", "c1"}},  // the final consumer first, then by name
             Case{"?search=ana+srl", {"c3"}},
             Case{"?search=n%C3%BA%C3%B1ez", {"c4"}},
             Case{"?search=20-3", {"c1"}},  // document
             Case{"?search=12", {"c1"}},
             Case{"?search=%235", {}},  // no "#" is removed for clients
             Case{"?search=5", {"c3"}},
             Case{"?limit=1", {"c2"}},
         }) {
        EXPECT_EQ(ids("companies/7/clients", c.query), c.ids) << c.query;
    }
}

TEST_F(Offline, LookUpsByIdThenTheCache) {
    cache_upstream_answer(store, "7", {"companies", "7", "clients", "42"}, "companies/7/clients/42",
                          R"({"id":"42","name":"cached"})");
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // Catalog bodies come back with their keys in alphabetical order, as nlohmann::json keeps
    // them, not in the order they were cached. Client 42 is not in the client list, so its own
    // cached answer is what makes it known. Item i2 belongs to company 7, so company 8 does not
    // find it, and the longer path ending in stock does not fall back to the item.
    for (const auto& c : {
             Case{"companies/7/items/i2", 200, R"({"barcode":"7790002","category_id":"fruta","id":"i2","is_active":false,"name":"banana","number":7})"},
             Case{"companies/7/clients/c3", 200, R"({"commercial_name":"Ana SRL","id":"c3","name":"ana","number":5})"},
             Case{"companies/7/clients/42", 200, R"({"id":"42","name":"cached"})"},
             Case{"companies/8/items/i2", 503, R"({"error":"No se pudo conectar con el servidor."})"},
             Case{"companies/7/items/i2/stock", 503, R"({"error":"No se pudo conectar con el servidor."})"},
         }) {
        auto response = get(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.headers.contains("X-TK-Offline"), c.status == 200) << c.path;
    }
}

TEST_F(Offline, CachedAnswersForTheirExactKey) {
    cache_upstream_answer(store, "", {"me"}, "me", R"({"id":"u1"})");
    cache_upstream_answer(store, "7", {"companies", "7", "sales"}, "companies/7/sales?from=1&to=2", R"({"data":[]})");
    cache_upstream_answer(store, "7", {"companies", "7", "settings"}, "companies/7/settings", R"([1,2])");
    exec_batch(conn(), "INSERT INTO cache VALUES ('companies/7/broken', '7', '<html>', 0)");
    // A body stored before deep texts were refused is not answered either.
    cache_put(conn(), "companies/7/deep", "7", std::string(100'000, '[') + std::string(100'000, ']'));
    struct Case {
        std::string path;
        std::string query;
        int status;
        std::string body;
    };
    // The query is part of the key as text: the same parameters in another order, or none, miss
    // the stored answer. An empty body in a 503 case means that it is not compared.
    for (const auto& c : {
             Case{"me", "", 200, R"({"id":"u1"})"},
             Case{"companies/7/sales", "?from=1&to=2", 200, R"({"data":[]})"},
             Case{"companies/7/sales", "?to=2&from=1", 503, ""},
             Case{"companies/7/sales", "", 503, ""},
             Case{"companies/7/settings", "", 200, "[1,2]"},
             Case{"companies/7/broken", "", 503, ""},
             Case{"companies/7/deep", "", 503, ""},
         }) {
        auto response = get(c.path, c.query);
        EXPECT_EQ(response.status, c.status) << c.path << c.query;
        if (c.status == 200) EXPECT_EQ(response.body, c.body) << c.path << c.query;
    }
}

TEST_F(Offline, ACachedNullShiftIsNoContent) {
    cache_null_answer(store, "companies/7/cash-shifts/current", "7");
    auto response = get("companies/7/cash-shifts/current");
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.body, "");
    // The headers are compared as a whole, so a Content-Type or Cache-Control on the empty 204
    // would fail the test.
    EXPECT_EQ(response.headers, (base::Headers{{"X-TK-Offline", "1"}}));
}

TEST_F(Offline, EverythingElseIsUnreachableInTheRequestsLanguage) {
    struct Case {
        std::string method;
        std::string path;
        replies::RequestLanguage language;
        std::string error;
    };
    // Without a language the error is in Spanish. The item i1 and the item list are in the store,
    // yet PUT, PATCH, DELETE and HEAD on them are not answered from it.
    for (const auto& c : {
             Case{"GET", "companies/7/unknown", std::nullopt, "No se pudo conectar con el servidor."},
             Case{"GET", "companies/7/unknown", replies::Language::en, "Could not reach the server."},
             Case{"POST", "companies/7/clients", replies::Language::en, "Could not reach the server."},
             Case{"POST", "companies/7/cash-shifts/s1/close", replies::Language::es,
                  "No se pudo conectar con el servidor."},
             Case{"PUT", "companies/7/items/i1", std::nullopt, "No se pudo conectar con el servidor."},
             Case{"PATCH", "companies/7/items/i1", std::nullopt, "No se pudo conectar con el servidor."},
             Case{"DELETE", "companies/7/items/i1", std::nullopt, "No se pudo conectar con el servidor."},
             Case{"HEAD", "companies/7/items", std::nullopt, "No se pudo conectar con el servidor."},
         }) {
        auto response = answer_offline(request(c.method, c.path, "", c.language));
        EXPECT_EQ(response.status, 503) << c.method << " " << c.path;
        EXPECT_EQ(response.body, json({{"error", c.error}}).dump()) << c.method << " " << c.path;
        EXPECT_FALSE(response.headers.contains("X-TK-Offline"));
    }
    // A sale or a movement is captured only for a user the access token names.
    for (std::string path : {"companies/7/invoices", "companies/7/cash-shifts/s1/movements"}) {
        auto anonymous = request("POST", path);
        anonymous.user_id = "";
        auto response = answer_offline(anonymous);
        EXPECT_EQ(response.status, 503) << path;
        EXPECT_EQ(response.body, json({{"error", "No se pudo conectar con el servidor."}}).dump()) << path;
    }
}

TEST_F(Offline, WithoutAConnectionNothingIsFound) {
    store.conn.reset();
    EXPECT_EQ(get("companies/7/items").status, 503);
    // No value, as opposed to the empty list that a company without rows gets.
    EXPECT_EQ(answer_offline_get(store, {"companies", "7", "items"}, ""), std::nullopt);
}

}  // namespace tk::offline::test
