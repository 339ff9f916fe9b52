/*
 * Drives the offline capture of sales and cash movements against a real SQLite store and checks
 * what each capture leaves in four places: the outbox row, the item's stock, the cached open shift
 * and the company's sequence number. A sale is first looked up by its idempotency key, then held
 * against the selling rules, then stamped with the next number, and finally written so that stock,
 * row and shift change together or not at all. The tests reach into the steps between with SQLite
 * triggers, which make one chosen write fail or slip in a catalog change at a known moment.
 * Threads, a forked child that is killed, and a store without a connection cover the remaining
 * ways a capture can be disturbed.
 */
#include "offline/selling.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/time.hpp"
#include "db_fixture.hpp"
#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/outbox.hpp"

namespace tk::offline::test {

using nlohmann::json;

namespace {

// The pinned clock in Unix seconds. The age cases subtract from it, and the expected timestamps
// are formatted from it, so no result depends on the real time.
constexpr std::int64_t kNow = 1'800'000'000;
// The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
// fourth with 8, 9, a or b. It is used with regex_match, which needs the whole string to fit.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A sale paid 1500 cents in cash and 500 by card: two of item i1 (tracked, no price on the line) and a
// line of item i2 with its own price of 0.
json sale_body() {
    // The null client_id and credit are there on purpose: null counts as absent, so this body is
    // accepted, while "credit": false is refused further down. The "offline" object sent by the
    // page has to disappear, because the capture puts its own stamp under that key.
    return json::parse(R"({
        "client_id": null, "credit": null, "expected_total_cents": 2000,
        "lines": [{"item_id": "i1", "quantity_milli": 2000}, {"item_id": "i2", "quantity_milli": 1000, "unit_price_cents": 0}],
        "payments": [{"method": "cash", "amount_cents": 1500}, {"method": "card", "amount_cents": 500}],
        "offline": {"ref": "sent by the page"}})");
}

// The cached state of a company that may sell offline: settings, a catalog synced 100 seconds ago, an
// open shift and two items.
void prepare_company(Connection& conn, const std::string& company) {
    // The cached answers are keyed by their request path with the company id as it stands,
    // unencoded. Running this again for the same company puts the shift and both items back to
    // their starting values, but leaves the outbox and the sequence number alone, so a test that
    // reuses it must clear those itself.
    cache_put(conn, "companies/" + company + "/settings", company, R"({"offline_sales_enabled":true})");
    kv_set(conn, "synced:" + company, std::to_string(kNow - 100));
    cache_put(conn, "companies/" + company + "/cash-shifts/current", company,
              R"({"id":"s1","expected_cents":10000,"movements":[]})");
    upsert_items(conn, company,
                 {json::parse(R"({"id":"i1","name":"Pan","price_cents":250,"tracks_inventory":true,"on_hand_milli":500})"),
                  json::parse(R"({"id":"i2","name":"Bolsa","price_cents":10,"tracks_inventory":false})")});
}

}  // namespace

// Fixture with company 7 ready to sell. It starts each test with 500 milli of i1 in stock and
// 10000 cents expected in the register, the two numbers from which the later results are worked
// out.
class Selling : public OfflineDb {
protected:
    Selling() : now_(kNow) {}
    void SetUp() override {
        OfflineDb::SetUp();
        prepare_company(conn(), "7");
    }
    // An empty key means that the capture has no idempotency key, so two such calls are two sales.
    std::expected<json, Refusal> sell(const json& body, std::string key = "", std::string company = "7") {
        return capture_offline_sale(store, company, "u1", body.dump(), key);
    }
    std::expected<json, Refusal> move(const json& body, std::string shift = "s1") {
        return capture_cash_movement(store, "7", "u1", shift, body.dump());
    }
    // Ordered by id, so at(0) is the first capture of the test and back() the latest one.
    std::vector<OutboxRow> rows() {
        return query_outbox_rows(conn(), "SELECT " + std::string(outbox_columns) + " FROM outbox ORDER BY id", {});
    }
    // Throws when no shift is cached, which fails the test at once; tests that remove the shift or
    // store "null" in its place don't go through its fields.
    json shift() { return json::parse(cache_get(conn(), "companies/7/cash-shifts/current").value()); }
    json item(const std::string& id) { return item_by_id(conn(), "7", id).value(); }
    void set_cached(const std::string& key, const std::string& body) { cache_put(conn(), key, "7", body); }

    // Nothing of the capture reached the store.
    void expect_untouched(const std::string& what) {
        // Holds only while the test has kept the starting stock and shift of prepare_company. The
        // missing "seq:7" shows that the refusal came before a number was kept; tests in which a
        // number is used up compare the other values one by one instead.
        EXPECT_TRUE(rows().empty()) << what;
        EXPECT_EQ(item("i1")["on_hand_milli"], 500) << what;
        EXPECT_EQ(shift()["expected_cents"], 10000) << what;
        EXPECT_EQ(kv_get(conn(), "seq:7"), std::nullopt) << what;
    }

    base::PinnedNow now_;
};

TEST_F(Selling, TheRulesInTheirOrder) {
    struct Case {
        const char* what;
        // In the first three fields nullopt leaves the entry out of the store, which is a
        // different case from a stored "null". In the last one nullopt means that selling is
        // allowed.
        std::optional<std::string> settings;
        std::optional<std::string> synced;
        std::optional<std::string> shift;
        std::optional<Refusal> refusal;
    };
    const std::string on = R"({"offline_sales_enabled":true})";
    const std::string open = R"({"id":"s1"})";
    auto ago = [](std::int64_t secs) { return std::to_string(kNow - secs); };
    for (const auto& c : {
             // The limit is inclusive: 86400 seconds after the sync selling is still allowed, at
             // 86401 it is refused. The last two cases break several rules at once and so fix the
             // order: enabled first, then the age of the sync, then the register.
             Case{"synced a day ago", on, ago(86'400), open, std::nullopt},
             Case{"synced a second more", on, ago(86'401), open, refusal_sync_age},
             Case{"never synced", on, std::nullopt, open, refusal_sync_age},
             Case{"synced text", on, "yesterday", open, refusal_sync_age},
             Case{"no settings", std::nullopt, ago(0), open, refusal_not_enabled},
             Case{"turned off", R"({"offline_sales_enabled":false})", ago(0), open, refusal_not_enabled},
             Case{"true as text", R"({"offline_sales_enabled":"true"})", ago(0), open, refusal_not_enabled},
             Case{"settings not an object", "[true]", ago(0), open, refusal_not_enabled},
             Case{"no open shift", on, ago(0), "null", refusal_register},
             Case{"shift id a number", on, ago(0), R"({"id":5})", refusal_register},
             Case{"no shift cached", on, ago(0), std::nullopt, refusal_register},
             Case{"every rule fails: the first wins", std::nullopt, std::nullopt, "null", refusal_not_enabled},
             Case{"sync and shift fail", on, std::nullopt, "null", refusal_sync_age},
         }) {
        // SetUp has already stored a company that passes every rule; without this an entry left
        // out of a case would still be found from there or from the case before.
        exec_batch(conn(), "DELETE FROM cache; DELETE FROM kv");
        if (c.settings) set_cached("companies/7/settings", *c.settings);
        if (c.synced) kv_set(conn(), "synced:7", *c.synced);
        if (c.shift) set_cached("companies/7/cash-shifts/current", *c.shift);
        auto result = check_offline_selling(store, "7");
        if (c.refusal) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.refusal) << c.what;
        } else {
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ((*result)["id"], "s1") << c.what;
        }
    }
}

TEST_F(Selling, ASaleIsCompletedStampedQueuedAndAnsweredProvisionally) {
    // Two different keys: "synced_at:7" is the text copied into the stamp as catalog_synced_at,
    // while "synced:7", set by the fixture, holds the seconds that the age rule reads. Without the
    // first the stamp simply lacks the field.
    kv_set(conn(), "synced_at:7", "2027-01-15T08:00:00Z");
    auto answer = sell(sale_body(), "key-1");
    ASSERT_TRUE(answer);
    const auto& provisional = (*answer)["provisional"];
    std::string ref = provisional["ref"];
    EXPECT_TRUE(std::regex_match(ref, kUuid)) << ref;
    // The JSON objects keep their keys sorted, so comparing the dumped text pins the complete
    // answer: one extra field or a number of another type would show.
    EXPECT_EQ(answer->dump(), json({{"provisional",
                                     {{"captured_at", base::format_utc_timestamp(kNow)},
                                      {"ref", ref},
                                      {"ticket", "P-1"}}}})
                                  .dump());

    auto queued = rows();
    ASSERT_EQ(queued.size(), 1u);
    const auto& row = queued[0];
    EXPECT_EQ(row.kind, "invoice");
    EXPECT_EQ(row.path, "companies/7/invoices");
    EXPECT_EQ(row.user_id, "u1");
    EXPECT_EQ(row.ref, ref);
    EXPECT_EQ(row.seq, 1);
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.total_cents, 2000);
    EXPECT_EQ(row.idempotency_key, "key-1");

    auto body = json::parse(row.body);
    EXPECT_EQ(row.body, compact_json(body));
    EXPECT_EQ(body["lines"][0]["unit_price_cents"], 250);  // from the catalog
    EXPECT_EQ(body["lines"][1]["unit_price_cents"], 0);    // its own price stays
    std::string device = body["offline"]["device_id"];
    EXPECT_TRUE(std::regex_match(device, kUuid)) << device;
    EXPECT_EQ(kv_get(conn(), "device"), device);
    // Compared as a whole object, so the page's own "ref" is gone and nothing else of what it sent
    // under "offline" is left. The ref, device and number are the same ones that the answer, the
    // kv table and the row carry.
    EXPECT_EQ(body["offline"], json({{"ref", ref},
                                     {"captured_at", base::format_utc_timestamp(kNow)},
                                     {"shift_id", "s1"},
                                     {"device_id", device},
                                     {"seq", 1},
                                     {"catalog_synced_at", "2027-01-15T08:00:00Z"}}));

    EXPECT_EQ(item("i1")["on_hand_milli"], -1500);  // 500 - 2000: stock may go below zero
    // An item that doesn't track inventory must not gain a stock field by being sold.
    EXPECT_FALSE(item("i2").contains("on_hand_milli"));

    auto cached = shift();
    EXPECT_EQ(cached["expected_cents"], 11500);  // the cash part only
    // The sale appears in the shift under its own ref, which links the movement to the queued row.
    // The amount is the 1500 paid in cash; the 500 by card appear in the row's total but not here.
    EXPECT_EQ(cached["movements"].dump(),
              json::array({{{"id", ref},
                            {"type", "sale"},
                            {"amount_cents", 1500},
                            {"reference_type", "invoice"},
                            {"reference_id", nullptr},
                            {"reason", "Ticket P-1"},
                            {"created_at", base::format_utc_timestamp(kNow)},
                            {"voided_at", nullptr},
                            {"void_reason", ""},
                            {"created_by", nullptr}}})
                  .dump());
}

TEST_F(Selling, LinesWithoutAKnownItemStayAsTheyCame) {
    auto body = sale_body();
    // Covers each way a line can fail to lead to an item: an unknown id, a line that isn't an
    // object, and a line without an item_id. These are queued unchanged, with no price added, and
    // don't refuse the sale. The two lines of i1 check that stock changes for one item add up
    // rather than the last one winning.
    body["lines"] = json::parse(R"([{"item_id":"missing","quantity_milli":1000}, 7, {"name":"suelto"},
                                    {"item_id":"i1","quantity_milli":100,"unit_price_cents":null},
                                    {"item_id":"i1","quantity_milli":150}])");
    ASSERT_TRUE(sell(body));
    auto lines = json::parse(rows().at(0).body)["lines"];
    EXPECT_EQ(lines[0], json::parse(R"({"item_id":"missing","quantity_milli":1000})"));
    EXPECT_EQ(lines[1], 7);
    EXPECT_EQ(lines[2], json::parse(R"({"name":"suelto"})"));
    EXPECT_EQ(lines[3]["unit_price_cents"], 250);  // null counts as absent
    EXPECT_EQ(item("i1")["on_hand_milli"], 250);   // both lines of i1: 500 - 100 - 150
    EXPECT_FALSE(json::parse(rows().at(0).body)["offline"].contains("catalog_synced_at"));
}

TEST_F(Selling, ASalePaidWithoutCashLeavesTheShiftAsItWas) {
    auto before = cache_get(conn(), "companies/7/cash-shifts/current");
    auto body = sale_body();
    body["payments"] = json::parse(R"([{"method":"card","amount_cents":1500},{"method":"transfer","amount_cents":500}])");
    ASSERT_TRUE(sell(body));
    // The comparison is on the stored text, so even an added movement of 0 cents or a rewritten,
    // equal shift with other spacing would fail.
    EXPECT_EQ(cache_get(conn(), "companies/7/cash-shifts/current"), before);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Selling, OnlySalesPaidInFullAreCapturedAndARefusalWritesNothing) {
    struct Case {
        const char* what;
        std::string body;
    };
    // What counts is that the key is present and not null, never its value: false, 0 and an empty
    // object refuse just as a real id does. A check for truthiness in the capture would let
    // "credit": false and "quote_id": 0 through.
    auto with = [](const char* key, json value) {
        auto body = sale_body();
        body[key] = std::move(value);
        return body.dump();
    };
    // The field goes on the second line, so a check that looked only at the first line would fail
    // here.
    auto line_with = [](const char* key) {
        auto body = sale_body();
        body["lines"][1][key] = "x";
        return body.dump();
    };
    for (const auto& c : {
             Case{"credit false", with("credit", false)},
             Case{"quote 0", with("quote_id", 0)},
             Case{"order", with("order_id", "o1")},
             Case{"tab", with("tab_id", "t1")},
             Case{"appointment", with("appointment_id", "a1")},
             Case{"pickup", with("pickup", json::object())},
             Case{"export", with("export_data", json::array())},
             Case{"no payments", with("payments", json::array())},
             Case{"payments not a list", with("payments", "cash")},
             Case{"Cash with a capital", with("payments", json::parse(R"([{"method":"Cash","amount_cents":1}])"))},
             Case{"a payment not an object", with("payments", json::array({"cash"}))},
             Case{"no lines", with("lines", json::array())},
             Case{"lines missing", [] { auto b = sale_body(); b.erase("lines"); return b.dump(); }()},
             Case{"purchase line", line_with("purchase_line_id")},
             Case{"tab line", line_with("tab_line_id")},
             Case{"charge", line_with("charge_id")},
             Case{"not an object", "[1]"},
             Case{"not JSON", "{"},
         }) {
        auto result = capture_offline_sale(store, "7", "u1", c.body, "key-" + std::string(c.what));
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), refusal_cash_only) << c.what;
        expect_untouched(c.what);
    }
}

TEST_F(Selling, RefusedByTheRulesWritesNothing) {
    set_cached("companies/7/settings", R"({"offline_sales_enabled":false})");
    auto result = sell(sale_body(), "k");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refusal_not_enabled);
    expect_untouched("not enabled");
    // The device id is created on first need, so a refusal by the rules must come before the stamp
    // is made.
    EXPECT_EQ(kv_get(conn(), "device"), std::nullopt);
}

TEST_F(Selling, OverflowRefusesBeforeAnyWrite) {
    struct Case {
        const char* what;
        json body;
        std::optional<std::string> shift;
    };
    // Each case crosses the 64-bit range in another sum. The payments add 1 to the largest value,
    // 9223372036854775807. The stock computes 500 minus the smallest value, which is larger than
    // the largest one. The shift has room for only 807 more cents when the sale brings 1500.
    auto huge_cash = sale_body();
    huge_cash["payments"] = json::parse(R"([{"method":"cash","amount_cents":9223372036854775807},
                                            {"method":"cash","amount_cents":1}])");
    auto huge_quantity = sale_body();
    huge_quantity["lines"][0]["quantity_milli"] = INT64_MIN;
    for (const auto& c : {
             Case{"cash payments", huge_cash, std::nullopt},
             Case{"stock", huge_quantity, std::nullopt},
             Case{"expected cash", sale_body(), R"({"id":"s1","expected_cents":9223372036854775000})"},
         }) {
        std::string before = c.shift.value_or(R"({"id":"s1","expected_cents":10000,"movements":[]})");
        set_cached("companies/7/cash-shifts/current", before);
        auto result = sell(c.body);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), refusal_cash_only) << c.what;
        EXPECT_TRUE(rows().empty()) << c.what;
        EXPECT_EQ(item("i1")["on_hand_milli"], 500) << c.what;
        EXPECT_EQ(kv_get(conn(), "seq:7"), std::nullopt) << c.what;
        EXPECT_EQ(cache_get(conn(), "companies/7/cash-shifts/current"), before) << c.what;
    }
}

TEST_F(Selling, AFailedWriteKeepsTheStockAndUsesUpOnlyItsNumber) {
    // The trigger lets the number be stored and then aborts the insert of the row. The number
    // stays because it is kept apart from the writes that are rolled back together; the next sale
    // therefore gets 2 and its stock goes from 500 to -1500 once, not twice.
    ASSERT_TRUE(exec_batch(conn(), "CREATE TRIGGER full BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END"));
    auto result = sell(sale_body());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refusal_register);
    EXPECT_EQ(item("i1")["on_hand_milli"], 500);
    EXPECT_EQ(shift()["expected_cents"], 10000);
    EXPECT_EQ(kv_get(conn(), "seq:7"), "1");  // a gap in provisional numbers is harmless

    ASSERT_TRUE(exec_batch(conn(), "DROP TRIGGER full"));
    ASSERT_TRUE(sell(sale_body()));
    EXPECT_EQ(rows().at(0).seq, 2);
    EXPECT_EQ(item("i1")["on_hand_milli"], -1500);
}

// Any write of the capture that fails (the stock, the row, the cached shift) takes the others back with it.
TEST_F(Selling, AShiftThatCannotBeWrittenRefusesTheWholeCapture) {
    // It fires on UPDATE only, and the shift is already cached by the fixture, so the capture's
    // write of it is an update. Both loops run under the same trigger, and the number isn't
    // checked because each attempt may use one up.
    ASSERT_TRUE(exec_batch(conn(),
                           "CREATE TRIGGER no_shift BEFORE UPDATE ON cache WHEN NEW.url LIKE '%/cash-shifts/current' "
                           "BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
    for (bool sale : {true, false}) {
        SCOPED_TRACE(sale ? "sale" : "movement");
        auto result = sale ? sell(sale_body()) : move({{"amount_cents", 100}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), refusal_register);
        EXPECT_TRUE(rows().empty());
        EXPECT_EQ(item("i1")["on_hand_milli"], 500);
        EXPECT_EQ(shift()["expected_cents"], 10000);
    }
}

// A catalog page applied while the sale is captured (here: when its number is written, between the read of
// its lines and its write) keeps what it brought; the sale lowers the stock of the item as it stands.
TEST_F(Selling, ACatalogChangeDuringTheCaptureKeepsItsPriceNameAndStock) {
    // The first number of a company inserts "seq:7", which places the change after the lines were
    // priced at 250 and before the stock is lowered. The result of 7000 is 9000 - 2000; a capture
    // that wrote back the item it had read earlier would leave -1500, the old name and the old
    // price.
    ASSERT_TRUE(exec_batch(conn(),
                           "CREATE TRIGGER page AFTER INSERT ON kv WHEN NEW.key = 'seq:7' BEGIN "
                           "UPDATE items SET name = 'Pan nuevo', body = json_set(body, '$.name', 'Pan nuevo', "
                           "'$.price_cents', 300, '$.on_hand_milli', 9000) WHERE company = '7' AND id = 'i1'; END"));
    ASSERT_TRUE(sell(sale_body()));
    auto after = item("i1");
    EXPECT_EQ(after["name"], "Pan nuevo");
    EXPECT_EQ(after["price_cents"], 300);
    EXPECT_EQ(after["on_hand_milli"], 7000);
    // The sale keeps the price it was rung up with.
    EXPECT_EQ(json::parse(rows().at(0).body)["lines"][0]["unit_price_cents"], 250);
}

// An item buried by a catalog page during the capture has no stock left to lower; one whose stock a page
// brought down far enough to overflow refuses the sale and writes nothing of it.
TEST_F(Selling, AnItemGoneOrOverflowingDuringTheCapture) {
    ASSERT_TRUE(exec_batch(conn(),
                           "CREATE TRIGGER page AFTER INSERT ON kv WHEN NEW.key = 'seq:7' BEGIN "
                           "DELETE FROM items WHERE company = '7' AND id = 'i1'; END"));
    ASSERT_TRUE(sell(sale_body()));
    EXPECT_FALSE(item_by_id(conn(), "7", "i1"));
    EXPECT_EQ(rows().size(), 1u);

    // Brings i1 back and resets the shift, which the first sale had raised to 11500. The "seq:7"
    // row must go as well, so that the next number is an insert again and sets off the new
    // trigger.
    prepare_company(conn(), "7");
    ASSERT_TRUE(exec_batch(conn(), "DELETE FROM outbox; DELETE FROM kv WHERE key = 'seq:7'; DROP TRIGGER page; "
                                   "CREATE TRIGGER page AFTER INSERT ON kv WHEN NEW.key = 'seq:7' BEGIN "
                                   "UPDATE items SET body = json_set(body, '$.on_hand_milli', -9223372036854775807) "
                                   "WHERE company = '7' AND id = 'i1'; END"));
    // Only 1 lies between the stock of -9223372036854775807 and the smallest 64-bit value, so
    // taking off 2000 overflows. The refusal is the one for a sale that can't be captured, not
    // refusal_register, which stands for a write that failed.
    auto refused = sell(sale_body());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), refusal_cash_only);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(item("i1")["on_hand_milli"], -9223372036854775807LL);
    EXPECT_EQ(shift()["expected_cents"], 10000);
}

TEST_F(Selling, ANumberThatCannotBeWrittenRefusesTheCapture) {
    // The pattern matches only the sequence keys, so a write of the device id still succeeds and
    // the refusal can come only from the number.
    ASSERT_TRUE(exec_batch(conn(),
                           "CREATE TRIGGER no_seq BEFORE INSERT ON kv WHEN NEW.key LIKE 'seq:%' "
                           "BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
    for (bool sale : {true, false}) {
        auto result = sale ? sell(sale_body()) : move({{"amount_cents", 100}});
        ASSERT_FALSE(result) << sale;
        EXPECT_EQ(result.error(), refusal_register) << sale;
        expect_untouched(sale ? "sale" : "movement");
    }
}

TEST_F(Selling, TheSameIdempotencyKeyAnswersTheFirstCaptureAgain) {
    auto first = sell(sale_body(), "key-1");
    ASSERT_TRUE(first);
    // Whatever became of the row, and even once the rules would refuse.
    ASSERT_TRUE(exec_batch(conn(), "UPDATE outbox SET status = 'failed', user_id = 'u9'"));
    // With these settings a new sale would be refused, so an answer here proves that the key is
    // looked up before the rules are checked.
    set_cached("companies/7/settings", "{}");
    now_.advance(3600);  // the replay answers the time the sale was captured, not its own
    auto again = sell(sale_body(), "key-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ((*again)["provisional"]["captured_at"], base::format_utc_timestamp(kNow));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(item("i1")["on_hand_milli"], -1500);  // one stock change
    EXPECT_EQ(kv_get(conn(), "seq:7"), "1");
    EXPECT_EQ(shift()["expected_cents"], 11500);
    // The key belongs to its company.
    EXPECT_FALSE(sell(sale_body(), "key-1", "8"));
}

// A movement whose relayed send got no answer is captured with the page's key, which the push sends; the same
// key again answers the cached shift, which holds the movement already.
TEST_F(Selling, AMovementKeepsThePagesKeyAndIsCapturedOnce) {
    auto first = capture_cash_movement(store, "7", "u1", "s1", R"({"type":"deposit","amount_cents":100})", "mk-1");
    ASSERT_TRUE(first);
    // The lookup takes the kind of capture into account, so one key can stand once for a movement
    // and once for a sale. Here the repeat must not add its 100 again: the shift stays at 10100,
    // not 10200.
    auto again = capture_cash_movement(store, "7", "u1", "s1", R"({"type":"deposit","amount_cents":100})", "mk-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].idempotency_key, "mk-1");
    EXPECT_EQ(shift()["expected_cents"], 10100);
    // A sale's key is no movement's.
    ASSERT_TRUE(sell(sale_body(), "mk-1"));
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Selling, WithoutAKeyEveryCaptureIsNew) {
    auto first = sell(sale_body());
    auto second = sell(sale_body());
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)["provisional"]["ref"], (*second)["provisional"]["ref"]);
    EXPECT_EQ((*second)["provisional"]["ticket"], "P-2");
    EXPECT_EQ(rows().size(), 2u);
    // Both sales count in full: 500 - 2 * 2000 = -3500 in stock, and 10000 + 2 * 1500 = 13000 in
    // the register.
    EXPECT_EQ(item("i1")["on_hand_milli"], -3500);
    EXPECT_EQ(shift()["expected_cents"], 13000);
    EXPECT_EQ(shift()["movements"].size(), 2u);
}

TEST_F(Selling, ConcurrentCapturesWithOneKeyMakeOneRow) {
    // Every slot starts as an error, so a thread that stored nothing would fail the check below.
    // The vector has its final size before the threads start, and each thread writes only to its
    // own slot.
    std::vector<std::expected<json, Refusal>> answers(8, std::unexpected(Refusal{}));
    std::vector<std::thread> threads;
    for (auto& answer : answers) threads.emplace_back([&] { answer = sell(sale_body(), "same"); });
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, *answers[0]);
    }
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(item("i1")["on_hand_milli"], -1500);
}

TEST_F(Selling, ConcurrentCapturesWithoutAKeyKeepEveryShiftUpdate) {
    std::vector<std::thread> threads;
    // The shift is read, changed and written back as one JSON text, so two captures overlapping
    // there would lose a movement and its 1500 cents. A failed ASSERT inside the lambda ends only
    // that thread's function; the counts below show the missing sale too.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ASSERT_TRUE(sell(sale_body())); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(rows().size(), 8u);
    EXPECT_EQ(shift()["expected_cents"], 10000 + 8 * 1500);
    EXPECT_EQ(shift()["movements"].size(), 8u);
    EXPECT_EQ(item("i1")["on_hand_milli"], 500 - 8 * 2000);
}

TEST_F(Selling, SequenceNumbersRisePerCompanyOverSalesAndMovements) {
    prepare_company(conn(), "8");
    // Odd turns sell and even turns move cash, five sales and four movements, all drawing on one
    // counter. The next sale is therefore P-10; a counter for sales alone would give P-6.
    for (int i = 1; i <= 9; ++i) {
        auto captured = i % 2 ? sell(sale_body()) : move(json{{"amount_cents", 1}, {"type", "deposit"}});
        ASSERT_TRUE(captured) << i;
    }
    auto tenth = sell(sale_body());
    ASSERT_TRUE(tenth);
    EXPECT_EQ((*tenth)["provisional"]["ticket"], "P-10");
    auto other = sell(sale_body(), "", "8");
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["provisional"]["ticket"], "P-1");
    // One device for every capture.
    EXPECT_EQ(json::parse(rows().front().body)["offline"]["device_id"],
              json::parse(rows().back().body)["offline"]["device_id"]);
}

TEST_F(Selling, AMovementWithoutATypeIsAWithdrawal) {
    // The amount is sent positive and its sign comes from the type: the shift's entry holds -2500
    // and the expected cash drops from 10000 to 7500, while the row's total_cents keeps the 2500
    // as sent. The "offline" text from the page gives way to the stamp.
    auto updated = move({{"amount_cents", 2500}, {"reason", "Cambio"}, {"offline", "old"}});
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)["expected_cents"], 7500);
    EXPECT_EQ(*updated, shift());
    const auto& entry = (*updated)["movements"][0];
    EXPECT_EQ(entry["type"], "withdrawal");
    EXPECT_EQ(entry["amount_cents"], -2500);
    EXPECT_EQ(entry["reference_type"], "");
    EXPECT_EQ(entry["reason"], "Cambio");

    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "cash_movement");
    EXPECT_EQ(row.path, "companies/7/cash-shifts/s1/movements");
    EXPECT_EQ(row.total_cents, 2500);
    EXPECT_EQ(row.idempotency_key, "");
    auto body = json::parse(row.body);
    EXPECT_EQ(body["offline"]["ref"], row.ref);
    EXPECT_EQ(body["offline"]["shift_id"], "s1");
    EXPECT_EQ(entry["id"], row.ref);
}

TEST_F(Selling, MovementTypesAndTheirSigns) {
    struct Case {
        json body;
        std::int64_t expected_cents;
        std::int64_t total_cents;
    };
    for (const auto& c : {
             // Only a text other than "withdrawal" keeps the sign of the amount; a missing type or
             // one that isn't text negates it. So -300 with type 5 puts 300 in, and the total
             // stays -300. An amount that isn't a whole number counts as 0 but still makes a
             // movement and a row.
             Case{{{"amount_cents", 300}, {"type", "deposit"}}, 10300, 300},
             Case{{{"amount_cents", 300}, {"type", ""}}, 10300, 300},  // an empty type is a type
             Case{{{"amount_cents", 300}, {"type", "withdrawal"}}, 9700, 300},
             Case{{{"amount_cents", -300}, {"type", 5}}, 10300, -300},  // not a text: a withdrawal
             Case{{{"amount_cents", 1.5}}, 10000, 0},
         }) {
        set_cached("companies/7/cash-shifts/current", R"({"id":"s1","expected_cents":10000})");
        auto updated = move(c.body);
        ASSERT_TRUE(updated) << c.body;
        EXPECT_EQ((*updated)["expected_cents"], c.expected_cents) << c.body;
        EXPECT_EQ((*updated)["movements"].size(), 1u) << c.body;  // "movements" was missing: a new list
        EXPECT_EQ(rows().back().total_cents, c.total_cents) << c.body;
    }
}

TEST_F(Selling, MovementRefusals) {
    struct Case {
        const char* what;
        std::string body;
        std::string shift;
        Refusal refusal;
    };
    for (const auto& c : {
             // The shift in the path must be the one that is cached as open, s1. In the last case
             // the missing type means a withdrawal, and the smallest 64-bit value has no positive
             // counterpart, so it can't be negated.
             Case{"another shift", R"({"amount_cents":1})", "s2", refusal_register},
             Case{"not an object", "5", "s1", refusal_cash_only},
             Case{"no amount to take out", R"({"amount_cents":-9223372036854775808})", "s1", refusal_cash_only},
         }) {
        auto result = capture_cash_movement(store, "7", "u1", c.shift, c.body);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.refusal) << c.what;
        expect_untouched(c.what);
    }
    set_cached("companies/7/cash-shifts/current", "null");
    auto result = move({{"amount_cents", 1}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refusal_register);
}

// The identifiers came from the page's path: in the row's upstream path they stay path segments.
TEST_F(Selling, IdentifiersAreEncodedInTheUpstreamPath) {
    prepare_company(conn(), "7?x=1#");
    // The cache is keyed by the raw identifiers and only the row's path is encoded, so the shift
    // is found under the plain company id. Encoding the slashes of "s 1/../2" as %2F keeps it a
    // single segment that can't climb to another path. This shift has no expected_cents or
    // movements, and both captures accept that.
    cache_put(conn(), "companies/7?x=1#/cash-shifts/current", "7?x=1#", R"({"id":"s 1/../2"})");
    ASSERT_TRUE(capture_offline_sale(store, "7?x=1#", "u1", sale_body().dump(), ""));
    ASSERT_TRUE(capture_cash_movement(store, "7?x=1#", "u1", "s 1/../2", R"({"amount_cents":1})"));
    auto queued = rows();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].path, "companies/7%3Fx%3D1%23/invoices");
    EXPECT_EQ(queued[1].path, "companies/7%3Fx%3D1%23/cash-shifts/s%201%2F..%2F2/movements");
    EXPECT_EQ(queued[0].company, "7?x=1#");
}

TEST_F(Selling, TheOfflineAnswersCaptureAndRefuse) {
    auto request = [&](std::string path, std::string body, server::RequestLanguage language = std::nullopt) {
        std::vector<std::string> segments;
        // Splits the path at its slashes: "companies/7/invoices" gives three segments. When no
        // slash is left, the substr takes the rest of the text and the loop condition then ends
        // the loop.
        for (std::size_t start = 0, slash = 0; slash != std::string::npos; start = slash + 1) {
            slash = path.find('/', start);
            segments.push_back(path.substr(start, slash - start));
        }
        return OfflineRequest{.method = "POST", .store = store, .company = "7", .user_id = "u1",
                              .segments = segments, .query = "", .body = std::move(body),
                              .idempotency_key = "k1", .language = language};
    };
    auto sale = answer_offline(request("companies/7/invoices", sale_body().dump()));
    EXPECT_EQ(sale.status, 202);
    EXPECT_FALSE(sale.headers.contains("X-TK-Offline"));
    EXPECT_EQ(json::parse(sale.body)["provisional"]["ticket"], "P-1");
    EXPECT_EQ(rows().at(0).idempotency_key, "k1");

    // Sent with the same key k1 as the sale before it, and still captured. The expected cash is
    // 10000 + 1500 from the sale - 100 for a movement without a type, so 11400.
    auto movement = answer_offline(request("companies/7/cash-shifts/s1/movements", R"({"amount_cents":100})"));
    EXPECT_EQ(movement.status, 200);
    EXPECT_FALSE(movement.headers.contains("X-TK-Offline"));
    EXPECT_EQ(json::parse(movement.body)["expected_cents"], 11400);

    auto empty_sale = request("companies/7/invoices", "{}", server::Language::en);
    // With k1 the request would be answered with the first sale, and the empty body would never be
    // examined.
    empty_sale.idempotency_key = "k2";
    auto refused = answer_offline(empty_sale);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"Offline you can only sell paid in full: cash, card or transfer."})");
}

TEST_F(Selling, ASaleSurvivesAKillRightAfterItsAnswer) {
    // An open SQLite connection must not be carried across a fork, so it is closed first and each
    // process opens its own.
    store.conn.reset();  // the child opens the file on its own, as the program does at start
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, which skips the destructors and exit handlers copied
    // from the test process. The codes 2, 3 and 4 tell which step failed and turn up in the
    // parent's message.
    if (child == 0) {
        close(ready[0]);
        OfflineStore own;
        auto opened = open_offline_store(path(), key_a);
        if (!opened) _exit(2);
        own.conn = std::move(*opened);
        auto reply = answer_offline(OfflineRequest{.method = "POST", .store = own, .company = "7", .user_id = "u1",
                                                   .segments = {"companies", "7", "invoices"}, .query = "",
                                                   .body = sale_body().dump(), .idempotency_key = "kill-key",
                                                   .language = std::nullopt});
        if (reply.status != 202) _exit(3);
        const std::string& text = reply.body;
        if (write(ready[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
        close(ready[1]);
        pause();  // the answer is out; the kill comes before anything else happens
        _exit(0);
    }
    // The parent has to close its copy of the writing end, or the read loop below would never see
    // the end of the data. That end comes when the child closes its own copy, or when it dies
    // early.
    close(ready[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(ready[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(ready[0]);
    // Also succeeds when the child has already exited but hasn't been waited for. That case shows
    // up in WIFSIGNALED, which is true only if the signal ended the child.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
    ASSERT_FALSE(answer.empty());

    auto reopened = open_offline_store(path(), key_a);
    ASSERT_TRUE(reopened) << reopened.error().message;
    store.conn = std::move(*reopened);
    auto queued = rows();
    ASSERT_EQ(queued.size(), 1u);
    auto provisional = json::parse(answer)["provisional"];
    EXPECT_EQ(queued[0].ref, provisional["ref"]);
    EXPECT_EQ(queued[0].idempotency_key, "kill-key");
    EXPECT_EQ(queued[0].status, "pending");
    auto body = json::parse(queued[0].body);
    EXPECT_EQ(body["lines"].size(), 2u);
    EXPECT_EQ(body["offline"]["ref"], provisional["ref"]);
    EXPECT_EQ(item("i1")["on_hand_milli"], -1500);
    // The page sends the sale again after the restart: the same answer, still one row.
    auto again = capture_offline_sale(store, "7", "u1", sale_body().dump(), "kill-key");
    ASSERT_TRUE(again);
    // Compared with the bytes the killed process sent, so the repeated answer is rebuilt entirely
    // from what was on disk: the same ref, ticket and capture time.
    EXPECT_EQ(compact_json(*again), answer);
    EXPECT_EQ(rows().size(), 1u);
}

TEST(CashPaymentTotal, SumsCashOnly) {
    // 100 - 20 = 80. The card payment, the fractional amount, the entry that isn't an object and
    // the method in capitals add nothing and cause no error. A sum that leaves the 64-bit range
    // gives nullopt, which is kept apart from the 0 of an empty list.
    EXPECT_EQ(cash_payment_total(json::parse(R"([{"method":"cash","amount_cents":100},{"method":"card","amount_cents":50},
        {"method":"cash","amount_cents":-20},{"method":"cash","amount_cents":1.5},"cash",{"method":"CASH","amount_cents":9}])")),
              80);
    EXPECT_EQ(cash_payment_total(json::array()), 0);
    EXPECT_EQ(cash_payment_total(json::parse(R"([{"method":"cash","amount_cents":-9223372036854775808},
        {"method":"cash","amount_cents":-1}])")),
              std::nullopt);
}

TEST(ProvisionalAnswer, TicketIsPAndThePlainNumber) {
    EXPECT_EQ(provisional_answer("r", 10, "2027-01-15T08:00:00Z").dump(),
              R"({"provisional":{"captured_at":"2027-01-15T08:00:00Z","ref":"r","ticket":"P-10"}})");
}

TEST(OfflineStampWithoutStore, NumberOneAndNoDevice) {
    // Without a connection the stamp is still made, with fallback values, so it can't serve as a
    // sign that selling is possible. That answer comes from check_offline_selling, which refuses
    // here.
    OfflineStore store;
    auto stamp = make_offline_stamp(store, "7", "s1");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->seq, 1);
    EXPECT_EQ(stamp->object["device_id"], "");
    EXPECT_FALSE(stamp->object.contains("catalog_synced_at"));
    EXPECT_FALSE(check_offline_selling(store, "7"));
}

}  // namespace tk::offline::test
