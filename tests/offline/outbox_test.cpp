/*
 * Exercises the outbox table through a SQLite connection and a store that both see the same data.
 * Rows go in through the insert function, are moved to other states by plain SQL, and come back
 * through the query, count, status and list functions, so those readers are checked without any
 * sending. The status tests also plant key-value entries, because the status document joins those
 * with the row counts. The last test uses a store with no database behind it, where the same
 * readers must give neutral answers.
 */
#include "offline/outbox.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "db_fixture.hpp"

namespace tk::offline::test {

using nlohmann::json;

// Refs are unique in the table, so a test that inserts several rows must give each its own ref.
// The idempotency key is the same "key-1" in every row built here, which the table accepts.
// company is copied rather than moved because the path is built from it afterwards.
NewOutboxRow sale_row(std::string ref, std::string user = "u1", std::string company = "7") {
    NewOutboxRow row;
    row.company = company;
    row.user_id = std::move(user);
    row.kind = "invoice";
    row.path = "companies/" + company + "/invoices";
    row.body = R"({"lines":[]})";
    row.ref = std::move(ref);
    row.seq = 3;
    row.captured_at = "2026-01-31T09:05:07Z";
    row.total_cents = 1500;
    row.idempotency_key = "key-1";
    return row;
}

class Outbox : public OfflineDb {
protected:
    // Uses EXPECT because ASSERT cannot return from a function with a result. A failed insert is
    // recorded and the test goes on with id 0. The error text is read only on failure, since a
    // successful result holds no error.
    std::int64_t insert(const NewOutboxRow& row) {
        auto id = insert_outbox_row(conn(), row);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(0);
    }
    // Writes the status straight into the table, so a test can reach any state without a push.
    // ASSERT here leaves only this helper, not the calling test.
    void set_status(std::int64_t id, std::string_view status) {
        Statement update(conn(), "UPDATE outbox SET status = ?1 WHERE id = ?2");
        update.bind(1, status).bind(2, id);
        ASSERT_TRUE(update.run());
    }
    // Ordering by id makes the index in the result the order of insertion. Rows that cannot be
    // mapped are absent, so the size may be smaller than the table.
    std::vector<OutboxRow> all_rows() {
        return query_outbox_rows(conn(), "SELECT " + std::string(outbox_columns) + " FROM outbox ORDER BY id", {});
    }
};

TEST_F(Outbox, AnInsertedRowReadsBackWholeWithItsDefaults) {
    // The clock must be pinned before the insert, which stamps created_at from it. The value is
    // the same instant as the captured_at that sale_row sets.
    base::PinnedNow pinned(1769850307);
    auto id = insert(sale_row("r1"));
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    // Status, attempts and the two empty strings are never set by sale_row: they come from the
    // insert. created_at is not part of OutboxRow, hence the separate query below.
    OutboxRow expected{id,  "7",  "u1", "invoice",     "companies/7/invoices", R"({"lines":[]})", "r1", 3,
                       "2026-01-31T09:05:07Z", "pending", 0, "", "", 1500, "key-1"};
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(column(conn(), "SELECT created_at FROM outbox"), std::vector<std::string>{"1769850307"});
    EXPECT_GT(insert(sale_row("r2")), id);
}

TEST_F(Outbox, ASecondRowWithTheSameRefFailsAndChangesNothing) {
    insert(sale_row("r1"));
    // User and company differ from the first row, so the clash comes from the ref alone: it is
    // unique across the whole table, not per company.
    auto again = insert_outbox_row(conn(), sale_row("r1", "u2", "8"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, SQLITE_CONSTRAINT_UNIQUE);
    ASSERT_EQ(all_rows().size(), 1u);
    // Still the first user, so the second insert did not replace the row.
    EXPECT_EQ(all_rows()[0].user_id, "u1");
}

TEST_F(Outbox, QueriesSkipRowsThatDoNotMapAndRefuseBadStatements) {
    insert(sale_row("good"));
    // seq stored as text, and a body that is not UTF-8: neither maps.
    ASSERT_TRUE(exec_batch(conn(),
                           "INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, created_at) "
                           "VALUES ('7', 'u1', 'invoice', 'p', '{}', 'text-seq', 'abc', 't', 0);"
                           "INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, created_at) "
                           "VALUES ('7', 'u1', 'invoice', 'p', CAST(x'ff' AS TEXT), 'bad-utf8', 1, 't', 0)"));
    // The table holds three rows, but a row that does not map is dropped without spoiling the rest
    // of the result.
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ref, "good");

    std::string select = "SELECT " + std::string(outbox_columns) + " FROM outbox WHERE company = ?1";
    EXPECT_EQ(query_outbox_rows(conn(), select, {std::string("7")}).size(), 1u);
    // One placeholder needs exactly one value. Too few, too many, or SQL that does not parse all
    // give an empty list instead of an error.
    EXPECT_TRUE(query_outbox_rows(conn(), select, {}).empty());
    EXPECT_TRUE(query_outbox_rows(conn(), select, {std::string("7"), std::int64_t{1}}).empty());
    EXPECT_TRUE(query_outbox_rows(conn(), "SELECT nonsense FROM", {}).empty());
}

TEST_F(Outbox, TheReplayLookUpIsByCompanyKindAndKey) {
    auto row = sale_row("r1");
    insert(row);
    // The row is the first in a fresh table, so its id is 1. Marking it failed shows that the
    // look-up also finds rows that are no longer pending.
    set_status(1, outbox_failed);
    auto found = find_outbox_row_by_key(conn(), "7", "invoice", "key-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ref, "r1");
    // Each miss changes one of the three parts and keeps the other two, so all three must match.
    EXPECT_FALSE(find_outbox_row_by_key(conn(), "8", "invoice", "key-1"));
    EXPECT_FALSE(find_outbox_row_by_key(conn(), "7", "invoice", "key-2"));
    EXPECT_FALSE(find_outbox_row_by_key(conn(), "7", "cash_movement", "key-1"));
}

TEST_F(Outbox, CountsByStatusCompanyAndUser) {
    set_status(insert(sale_row("a", "u1", "7")), outbox_pending);
    set_status(insert(sale_row("b", "u1", "7")), outbox_held);
    set_status(insert(sale_row("c", "u1", "8")), outbox_failed);
    set_status(insert(sale_row("d", "u2", "7")), outbox_pending);
    set_status(insert(sale_row("e", "u2", "8")), outbox_issued);
    struct Case {
        std::string company, user;
        OutboxCounts counts;
    };
    // An empty company or user means no filter on it. The counts are pending, held and failed;
    // issued rows are in none of them. For company 7 that is a and d pending and b held: {2, 1,
    // 0}. The only row of company 8 and u2 is issued, so all three are zero.
    for (const auto& c : {
             Case{"", "", {2, 1, 1}},
             Case{"7", "", {2, 1, 0}},
             Case{"", "u1", {1, 1, 1}},
             Case{"8", "u2", {0, 0, 0}},
             Case{"9", "", {0, 0, 0}},
         }) {
        EXPECT_EQ(count_outbox(conn(), c.company, c.user), c.counts) << c.company << "/" << c.user;
    }
    // Rows a and d; the held row b does not count as pending.
    EXPECT_EQ(count_company_pending(store, "7"), 2);
    EXPECT_EQ(count_company_pending(store, "8"), 0);  // only failed and issued rows
}

TEST_F(Outbox, StatusForAUserAndSignedOut) {
    set_status(insert(sale_row("a", "u1")), outbox_pending);
    set_status(insert(sale_row("b", "u1")), outbox_held);
    set_status(insert(sale_row("c", "u1")), outbox_failed);
    set_status(insert(sale_row("d", "u2")), outbox_pending);
    set_status(insert(sale_row("e", "")), outbox_pending);
    kv_set(conn(), "set_aside", "offline-unreadable-1.db");
    kv_set(conn(), "last_error", "viejo");
    store.online.store(false);

    // For u1 the others are d and e, so a pending row without a user counts as someone else's. The
    // JSON library writes keys in sorted order, which lets the whole document be compared as text;
    // last_sync is null because no entry was stored.
    EXPECT_EQ(offline_status(store, "u1").dump(),
              R"({"available":true,"error":"viejo","failed":1,"held":1,"last_sync":null,"online":false,)"
              R"("others_pending":2,"pending":1,"set_aside":"offline-unreadable-1.db"})");
    // Signed out: no counts of its own, and every pending row with a user counts as someone else's.
    auto signed_out = offline_status(store, std::nullopt);
    // The two others are now a and d; row e, which has no user, drops out.
    EXPECT_EQ(signed_out["pending"], 0);
    EXPECT_EQ(signed_out["held"], 0);
    EXPECT_EQ(signed_out["failed"], 0);
    EXPECT_EQ(signed_out["others_pending"], 2);
}

TEST_F(Outbox, LastSyncIsASignedDecimalOrNull) {
    struct Case {
        std::optional<std::string> stored;
        json shown;
    };
    for (const auto& c : {
             // The whole text must be a number: a sign is accepted, trailing letters are not. The
             // twenty-digit value does not fit in 64 bits and gives null rather than a clamped
             // number.
             Case{"1769850307", 1769850307},
             Case{"+5", 5},
             Case{"-3", -3},
             Case{"12a", nullptr},
             Case{"", nullptr},
             Case{"99999999999999999999", nullptr},
             Case{std::nullopt, nullptr},
         }) {
        // Removes the value of the previous case, so that the last case really has no entry.
        exec_batch(conn(), "DELETE FROM kv");
        if (c.stored) kv_set(conn(), "last_sync", *c.stored);
        EXPECT_EQ(offline_status(store, "u1")["last_sync"], c.shown) << c.stored.value_or("<missing>");
    }
}

TEST_F(Outbox, TheListShowsTheUsersHundredMostRelevantRows) {
    // 150 rows of u1: every third one still pending, the others issued; one row of u2.
    for (int i = 1; i <= 150; ++i) {
        auto id = insert(sale_row("r" + std::to_string(i)));
        if (i % 3 != 0) set_status(id, outbox_issued);
    }
    // Pending and the newest of all, so it would head the list if rows were not filtered by user.
    insert(sale_row("other", "u2"));

    auto data = list_outbox(store, "u1")["data"];
    ASSERT_EQ(data.size(), 100u);
    std::vector<std::int64_t> ids;
    for (const auto& row : data) ids.push_back(row["id"].get<std::int64_t>());
    std::vector<std::int64_t> expected;
    for (int i = 150; i >= 3; i -= 3) expected.push_back(i);  // 50 pending, newest first
    // Fifty places are left for the hundred issued rows, so the list runs 149, 148, 146, 145 and
    // ends at 76.
    for (int i = 149; expected.size() < 100; --i)
        if (i % 3 != 0) expected.push_back(i);  // then the issued ones, newest first
    EXPECT_EQ(ids, expected);

    // The ref is shown as "reference", and the body and the idempotency key are left out.
    EXPECT_EQ(data[0].dump(),
              R"({"answer":"","attempts":0,"captured_at":"2026-01-31T09:05:07Z","company":"7","id":150,)"
              R"("kind":"invoice","last_error":"","path":"companies/7/invoices","reference":"r150","seq":3,)"
              R"("status":"pending","total_cents":1500,"user_id":"u1"})");
    EXPECT_EQ(list_outbox(store, std::nullopt).dump(), R"({"data":[]})");
}

TEST_F(Outbox, RetryPutsFailedRowsBackKeepingTheirAttempts) {
    // The failed row belongs to another user than the rest: the retry takes no user and must reach
    // it too.
    for (auto [ref, status] : {std::pair{"a", outbox_failed}, {"b", outbox_held}, {"c", outbox_issued}})
        set_status(insert(sale_row(ref, ref == std::string("a") ? "u2" : "u1")), status);
    ASSERT_TRUE(exec_batch(conn(), "UPDATE outbox SET attempts = 4, last_error = 'Sin stock' WHERE ref = 'a'"));
    retry_failed_outbox(store);
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, "pending");
    EXPECT_EQ(rows[0].attempts, 4);
    EXPECT_EQ(rows[0].last_error, "Sin stock");
    EXPECT_EQ(rows[1].status, "held");
    EXPECT_EQ(rows[2].status, "issued");
}

TEST_F(Outbox, ClearSetAsideEmptiesTheNotice) {
    kv_set(conn(), "set_aside", "offline-unreadable-1.db");
    clear_set_aside(store);
    EXPECT_EQ(kv_get(conn(), "set_aside"), "");
    EXPECT_EQ(offline_status(store, "u1")["set_aside"], "");
}

TEST(OutboxWithoutStore, NothingIsFoundAndNothingFails) {
    OfflineStore store;
    // No value, as opposed to zero: without a database the number is unknown.
    EXPECT_EQ(count_company_pending(store, "7"), std::nullopt);
    EXPECT_EQ(offline_status(store, "u1").dump(),
              R"({"available":false,"error":"","failed":0,"held":0,"last_sync":null,"online":true,)"
              R"("others_pending":0,"pending":0,"set_aside":""})");
    EXPECT_EQ(list_outbox(store, "u1").dump(), R"({"data":[]})");
    // These two return nothing to check; the test passes if they come back without a crash or an
    // exception.
    retry_failed_outbox(store);
    clear_set_aside(store);
}

}  // namespace tk::offline::test
