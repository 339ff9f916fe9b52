/*
 * Drives the push of pending outbox rows against a fake service. A test adds rows, scripts the
 * fake's answers and calls the push, then compares the rows and the requests the fake received.
 * The push takes the signed-in user's pending rows in order, posts each one, settles it by the
 * answer and afterwards refreshes the companies whose rows were accepted. Session, database and
 * online flag are shared through the fixture, so the answers must be scripted and the user signed
 * in before the push starts. The last test checks the building of a request by itself.
 */
#include "offline/push.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "base/text.hpp"
#include "offline/send.hpp"
#include "sync_fixture.hpp"

namespace tk::offline::test {

namespace {

using tk::test::FakeReply;
using tk::test::ReceivedRequest;

// The company of an outbox POST ("/companies/<c>/invoices").
std::string company_of(const ReceivedRequest& request) {
    // "/companies/7/invoices" becomes "7/invoices" and then "7". A path shorter than the prefix
    // would make substr throw, so the handler below checks the method before calling this.
    auto rest = request.path.substr(std::string_view("/companies/").size());
    return rest.substr(0, rest.find('/'));
}

class PushTest : public SyncFixture {};

}  // namespace

TEST_F(PushTest, EachAnswerSettlesItsRowAsTheDecisionTableSays) {
    // What the fake answers, then what the row must hold afterwards. answer_kept tells whether the
    // body is stored in the row; that happens for accepted answers, while refusals and delays keep
    // just the error text.
    struct Case {
        int status;
        std::string body;
        std::string_view status_after;
        std::string last_error_after;
        bool answer_kept;
    };
    // The byte 0xff can never occur in UTF-8, so this body is not valid JSON text. The 200 still
    // counts as accepted.
    const std::string invalid_utf8 = "{\"id\":\"\xff\"}";
    // A 202 is held whatever its body; another accepted answer is held if its offline status is
    // "held" or "discarded", else issued. Statuses 402, 403, 408, 429 and 5xx wait, even with a
    // code that would fail a 409. A 409 fails only with the exact code OFFLINE_REF_TAKEN, and the
    // lower-case spelling waits. The remaining 4xx cases fail unless their code is one of those
    // listed as pending. Error and code count only as strings inside an object, so 7 and the array
    // are ignored.
    const std::map<std::string, Case> cases = {
        {"issued201", {201, R"({"id":"s1"})", outbox_issued, "", true}},
        {"discarded200", {200, R"({"offline":{"status":"discarded"}})", outbox_held, "", true}},
        {"held200", {200, R"({"offline":{"status":"held"}})", outbox_held, "", true}},
        {"other200", {200, R"({"offline":{"status":"ok"}})", outbox_issued, "", true}},
        {"accepted202", {202, "not json", outbox_held, "", true}},
        {"lossy200", {200, invalid_utf8, outbox_issued, "", true}},
        {"down503", {503, R"({"error":"caído","code":"OFFLINE_REF_TAKEN"})", outbox_pending, "caído", false}},
        {"teapot500", {500, "oops", outbox_pending, "", false}},
        {"pay402", {402, R"({"error":"pago"})", outbox_pending, "pago", false}},
        {"forbid403", {403, R"({"error":"no","code":"X"})", outbox_pending, "no", false}},
        {"slow408", {408, "{}", outbox_pending, "", false}},
        {"many429", {429, "{}", outbox_pending, "", false}},
        {"taken409", {409, R"({"error":"usada","code":"OFFLINE_REF_TAKEN"})", outbox_failed, "usada", false}},
        {"conflict409", {409, R"({"error":"otra","code":"offline_ref_taken"})", outbox_pending, "otra", false}},
        {"bare409", {409, "", outbox_pending, "", false}},
        {"noshift422", {422, R"({"error":"sin caja","code":"OFFLINE_NO_SHIFT"})", outbox_pending, "sin caja", false}},
        {"linked400", {400, R"({"code":"ECF_NOT_LINKED"})", outbox_pending, "", false}},
        {"sequence400", {400, R"({"code":"ECF_NO_SEQUENCE"})", outbox_pending, "", false}},
        {"unavailable404", {404, R"({"code":"ECF_UNAVAILABLE"})", outbox_pending, "", false}},
        {"configured422", {422, R"({"code":"ECF_NOT_CONFIGURED"})", outbox_pending, "", false}},
        {"invalid422", {422, R"({"error":"total inválido"})", outbox_failed, "total inválido", false}},
        {"numeric400", {400, R"({"error":7,"code":7})", outbox_failed, "", false}},
        {"array400", {400, R"(["ECF_NOT_LINKED"])", outbox_failed, "", false}},
    };
    std::map<std::string, std::int64_t> ids;
    // Each case gets a company of its own, because a row that stays pending holds back the later
    // rows of its company. In a shared company the first delay would leave the rest unsent.
    for (const auto& [company, c] : cases) ids[company] = add_row("ref-" + company, company);
    // With an old error in every row, an empty last_error afterwards proves that the push cleared
    // it, even where the answer had no message.
    exec("UPDATE outbox SET last_error = 'earlier'");
    fake.on([&](const ReceivedRequest& request) {
        // Accepted rows make the push refresh their company with further requests, which are not
        // POSTs and have no entry for this handler to look up.
        if (request.method != "POST") return FakeReply::json(404, "{}");
        const auto& c = cases.at(company_of(request));
        return FakeReply::json(c.status, c.body);
    });

    push_outbox(server);

    for (const auto& [company, c] : cases) {
        SCOPED_TRACE(company);
        auto after = row(ids[company]);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, c.status_after);
        // Any answer counts as an attempt, including those that leave the row pending.
        EXPECT_EQ(after->attempts, 1);
        EXPECT_EQ(after->last_error, c.last_error_after);
        EXPECT_EQ(after->answer, c.answer_kept ? base::utf8_lossy(c.body) : "");
    }
    // The bad byte is stored as U+FFFD, which is EF BF BD in UTF-8, so the kept answer is valid
    // text.
    EXPECT_EQ(row(ids["lossy200"])->answer, "{\"id\":\"\xEF\xBF\xBD\"}");
    // Even a 503 is an answer, so the service counts as reachable.
    EXPECT_TRUE(online());
}

TEST_F(PushTest, DecisionOfAnAcceptedAnswerReadsOnlyAStringOfflineStatus) {
    // An array as status, or a plain string in place of the offline object, is ignored and the row
    // counts as issued. For 202 the status code wins over a body that says "issued". The last two
    // lines mark edges: 300 is already outside the accepted range, and 599 still means waiting.
    EXPECT_EQ(decide_push_answer(201, nlohmann::json::parse(R"({"offline":{"status":["held"]}})")), PushDecision::issued);
    EXPECT_EQ(decide_push_answer(299, nlohmann::json::parse(R"({"offline":"held"})")), PushDecision::issued);
    EXPECT_EQ(decide_push_answer(202, nlohmann::json::parse(R"({"offline":{"status":"issued"}})")), PushDecision::held);
    EXPECT_EQ(decide_push_answer(300, nullptr), PushDecision::refused);
    EXPECT_EQ(decide_push_answer(599, nullptr), PushDecision::retry_later);
}

TEST_F(PushTest, RowsGoInCaptureOrderAndAWaitingRowHoldsBackOnlyItsCompany) {
    // Three outcomes side by side: x1 will wait and hold back x2, z1 will be refused, which
    // settles it and lets z2 go, and o1 belongs to a user who is not signed in.
    auto x1 = add_row("x1", "X");
    auto y1 = add_row("y1", "Y");
    auto x2 = add_row("x2", "X");
    auto other = add_row("o1", "Y", "u2");
    auto z1 = add_row("z1", "Z");
    auto z2 = add_row("z2", "Z");
    fake.on([](const ReceivedRequest& request) {
        // The fixture gives each row a body holding its ref, so the body tells the rows apart.
        if (request.body == R"({"ref":"x1"})") return FakeReply::json(503, R"({"error":"luego"})");
        if (request.body == R"({"ref":"z1"})") return FakeReply::json(422, R"({"error":"mal"})");
        if (request.method == "POST") return FakeReply::json(201, "{}");
        return FakeReply::json(404, "{}");
    });

    push_outbox(server);

    std::vector<std::string> posted;
    for (const auto& r : sent("POST")) posted.push_back(r.body);
    // One sequence across companies, in the order the rows were added, not grouped by company. x2
    // and o1 are missing.
    EXPECT_EQ(posted, (std::vector<std::string>{R"({"ref":"x1"})", R"({"ref":"y1"})", R"({"ref":"z1"})",
                                                R"({"ref":"z2"})"}));
    EXPECT_EQ(row(x1)->status, outbox_pending);
    EXPECT_EQ(row(x1)->last_error, "luego");
    EXPECT_EQ(row(x2)->status, outbox_pending);
    EXPECT_EQ(row(x2)->attempts, 0);
    EXPECT_EQ(row(y1)->status, outbox_issued);
    EXPECT_EQ(row(other)->status, outbox_pending);
    EXPECT_EQ(row(other)->attempts, 0);
    EXPECT_EQ(row(z1)->status, outbox_failed);
    EXPECT_EQ(row(z2)->status, outbox_issued);
    // The companies whose rows were accepted get their answers refreshed; the others do not.
    EXPECT_GT(fake.count("/companies/Y/settings"), 0u);
    // z1 was refused, but z2 was accepted, and one accepted row is enough for a refresh.
    EXPECT_GT(fake.count("/companies/Z/settings"), 0u);
    EXPECT_EQ(fake.count("/companies/X/settings"), 0u);
}

TEST_F(PushTest, AResendCarriesTheSameKeyAndANewRequestId) {
    add_row("3f1c");
    // A 503 leaves the row pending, so the second push sends it again.
    fake.on([](const ReceivedRequest&) { return FakeReply::json(503, "{}"); });

    push_outbox(server);
    push_outbox(server);

    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) {
        EXPECT_EQ(post.target, "/companies/7/invoices");
        // The key belongs to the sale and must stay the same at every send, so that the service
        // can recognise a repeat. The request id below belongs to the single send and must differ.
        EXPECT_EQ(post.headers.get("Idempotency-Key"), "offline-3f1c");
        EXPECT_EQ(post.headers.get("Content-Type"), "application/json");
        EXPECT_EQ(post.headers.get("Authorization"), "Bearer " + access_token_for("u1"));
        EXPECT_EQ(post.body, R"({"ref":"3f1c"})");
        // The length of a UUID in text form with its hyphens.
        EXPECT_EQ(post.headers.get("X-Request-ID")->size(), 36u);
    }
    EXPECT_NE(posts[0].headers.get("X-Request-ID"), posts[1].headers.get("X-Request-ID"));
}

// A sale whose relayed send reached the service before its answer was lost is known there by the page's key:
// a row that kept one goes under it at every send; a row without one under "offline-" + ref.
TEST_F(PushTest, ARowWithThePagesKeyIsSentUnderThatKey) {
    auto sale = add_row("s1");
    auto movement = add_row("m1");
    add_row("plain");
    exec("UPDATE outbox SET idempotency_key = 'page-key-1' WHERE id = " + std::to_string(sale));
    exec("UPDATE outbox SET kind = 'cash_movement', path = 'companies/7/cash-shifts/c1/movements', "
         "idempotency_key = 'page-key-2' WHERE id = " + std::to_string(movement));
    fake.on([](const ReceivedRequest&) { return FakeReply::json(503, "{}"); });

    push_outbox(server);
    push_outbox(server);  // only the first row of a waiting company goes each time

    // All three rows share company 7, and the fake never accepts. Marking the first row issued by
    // hand is what lets the next push reach the second one.
    exec("UPDATE outbox SET status = 'issued' WHERE id = " + std::to_string(sale));
    push_outbox(server);
    exec("UPDATE outbox SET status = 'issued' WHERE id = " + std::to_string(movement));
    push_outbox(server);

    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& post : sent("POST")) keys.emplace_back(post.target, *post.headers.get("Idempotency-Key"));
    using Key = std::pair<std::string, std::string>;
    // Four pushes, four sends: s1 twice under its own key, then m1, then the row without a key,
    // which falls back to its ref.
    EXPECT_EQ(keys, (std::vector<Key>{{"/companies/7/invoices", "page-key-1"},
                                      {"/companies/7/invoices", "page-key-1"},
                                      {"/companies/7/cash-shifts/c1/movements", "page-key-2"},
                                      {"/companies/7/invoices", "offline-plain"}}));
}

// The user signs out and another signs in while a row is on its way: the rest of the first user's rows are
// never sent with the second user's token, and they stay pending for their user.
TEST_F(PushTest, AnotherUserSigningInDuringThePushStopsIt) {
    // Three companies, so no row can be held back by another of its company; only the change of
    // user can stop b and c.
    auto first = add_row("a", "7");
    auto second = add_row("b", "8");
    auto third = add_row("c", "9");
    fake.on([&](const ReceivedRequest& r) {
        if (r.method != "POST") return FakeReply::json(404, "{}");
        // Runs while the push is waiting for this answer, so the session changes between the send
        // and the settling of the row.
        if (r.body == R"({"ref":"a"})") sign_in("u2");
        return FakeReply::json(201, "{}");
    });

    push_outbox(server);

    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].headers.get("Authorization"), "Bearer " + access_token_for("u1"));
    // The answer to a send already made is still recorded, although its user is no longer signed
    // in.
    EXPECT_EQ(row(first)->status, outbox_issued);
    EXPECT_EQ(row(second)->status, outbox_pending);
    EXPECT_EQ(row(second)->attempts, 0);
    EXPECT_EQ(row(third)->status, outbox_pending);
    EXPECT_TRUE(online()) << "a change of user is no sign of the service being out of reach";

    // Back under the first user, the rows go.
    sign_in("u1");
    push_outbox(server);
    EXPECT_EQ(row(second)->status, outbox_issued);
    EXPECT_EQ(row(third)->status, outbox_issued);
}

// Every company whose row the service accepted, held or discarded gets its answers refreshed, and so do the
// companies settled before a send that got no answer stopped the push.
TEST_F(PushTest, AcceptedHeldAndDiscardedRowsRefreshTheirCompanyEvenWhenALaterSendFails) {
    // The order matters: three accepted rows come first, then the one whose connection drops, then
    // one that must never be sent.
    add_row("a", "A");
    add_row("h", "H");
    add_row("d", "D");
    add_row("x", "X");
    add_row("after", "Z");
    fake.on([](const ReceivedRequest& r) {
        if (r.method != "POST") return FakeReply::json(404, "{}");
        if (r.body == R"({"ref":"a"})") return FakeReply::json(201, "{}");
        if (r.body == R"({"ref":"h"})") return FakeReply::json(202, "{}");
        if (r.body == R"({"ref":"d"})") return FakeReply::json(200, R"({"offline":{"status":"discarded"}})");
        return FakeReply::of(FakeReply::Action::drop);
    });

    push_outbox(server);

    EXPECT_FALSE(online());
    for (const char* company : {"A", "H", "D"}) {
        SCOPED_TRACE(company);
        // The refresh runs after the failed send cleared online; its calls still go out.
        EXPECT_GT(fake.count("/companies/" + std::string(company) + "/settings"), 0u);
    }
    EXPECT_EQ(fake.count("/companies/X/settings"), 0u);
    EXPECT_EQ(fake.count("/companies/Z/settings"), 0u);
}

TEST_F(PushTest, ADroppedConnectionStopsThePushAndClearsOnline) {
    // Different companies again: a missing answer ends the whole push, whereas a 503 would hold
    // back just company 7.
    auto first = add_row("a", "7");
    auto second = add_row("b", "8");
    fake.on([](const ReceivedRequest&) { return FakeReply::of(FakeReply::Action::drop); });

    push_outbox(server);

    EXPECT_FALSE(online());
    EXPECT_EQ(sent().size(), 1u);
    // Without an answer there is no attempt to count, and the row stays as it was for the next
    // push.
    EXPECT_EQ(row(first)->attempts, 0);
    EXPECT_EQ(row(first)->status, outbox_pending);
    EXPECT_EQ(row(second)->attempts, 0);
}

TEST_F(PushTest, ABodyCutShortCountsAsNoAnswer) {
    auto id = add_row("a");
    fake.on([](const ReceivedRequest&) {
        auto reply = FakeReply::json(201, "{}");
        // The 201 arrives but its body ends early. Settling by the status alone would mark the row
        // issued with a broken answer; instead it stays pending and can be sent again under the
        // same key.
        reply.action = FakeReply::Action::cut_body;
        return reply;
    });

    push_outbox(server);

    EXPECT_FALSE(online());
    EXPECT_EQ(row(id)->status, outbox_pending);
    EXPECT_EQ(row(id)->attempts, 0);
}

TEST_F(PushTest, OnlyTheSignedInUsersRowsAreSent) {
    auto mine = add_row("a", "7", "u2");
    auto theirs = add_row("b", "7", "u1");
    auto nobody = add_row("c", "7", "");
    sign_in("u2");
    fake.on([](const ReceivedRequest& r) { return FakeReply::json(r.method == "POST" ? 201 : 404, "{}"); });

    push_outbox(server);

    EXPECT_EQ(row(mine)->status, outbox_issued);
    EXPECT_EQ(row(theirs)->status, outbox_pending);
    EXPECT_EQ(row(nobody)->status, outbox_pending);

    // A token whose subject is empty sends the rows captured without a user.
    sign_in("");
    push_outbox(server);
    // The row of u1 is older, pending and in the same company, yet it does not hold this one back:
    // waiting applies among the rows of the user being pushed.
    EXPECT_EQ(row(nobody)->status, outbox_issued);
    EXPECT_EQ(row(theirs)->status, outbox_pending);
}

TEST_F(PushTest, SignedOutOrWithoutAUserNothingIsSent) {
    add_row("a");
    server::clear_session(server.session);
    push_outbox(server);
    // No user can be read from this token. That differs from a token with an empty user, which
    // does send rows, as the test above shows.
    server::store_tokens(server.session, {"no-payload", "r1", kNow + 3600, true});
    push_outbox(server);
    // Not even a token refresh goes out, and the online flag below stays set because nothing was
    // tried.
    EXPECT_TRUE(fake.received().empty());
    EXPECT_TRUE(online());
}

TEST_F(PushTest, ATokenAboutToExpireIsRenewedBeforeTheFirstSend) {
    add_row("a");
    // Three seconds of life left: not yet expired, but too close to start a push with.
    sign_in("u1", kNow + 3);
    const std::string renewed = access_token_for("u1", "new");
    // A route goes before the general handler, which would otherwise answer this POST as well.
    fake.route("POST", "/auth/refresh",
               FakeReply::json(200, R"({"access_token":")" + renewed + R"(","refresh_token":"r2","expires_in":600})"));
    fake.on([](const ReceivedRequest& r) { return FakeReply::json(r.method == "POST" ? 201 : 404, "{}"); });

    push_outbox(server);

    auto all = fake.received();
    // At least two, because the accepted row is followed by the refresh of its company.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].path, "/auth/refresh");
    EXPECT_EQ(all[1].headers.get("Authorization"), "Bearer " + renewed);
}

TEST_F(PushTest, A401LeadsToOneRefreshAndOneResend) {
    auto id = add_row("a");
    const std::string renewed = access_token_for("u1", "new");
    fake.route("POST", "/auth/refresh",
               FakeReply::json(200, R"({"access_token":")" + renewed + R"(","refresh_token":"r2","expires_in":600})"));
    fake.on([&](const ReceivedRequest& r) {
        if (r.method != "POST") return FakeReply::json(404, "{}");
        // The fake accepts by token alone, so the row can be issued only if the resend really
        // carries the renewed one.
        bool fresh = r.headers.get("Authorization") == "Bearer " + renewed;
        return FakeReply::json(fresh ? 201 : 401, "{}");
    });

    push_outbox(server);

    // The token refresh is a POST too, but sent leaves it out; these are the two sends of the row.
    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].headers.get("X-Request-ID"), posts[1].headers.get("X-Request-ID"));
    EXPECT_EQ(posts[1].headers.get("Idempotency-Key"), "offline-a");
    EXPECT_EQ(row(id)->status, outbox_issued);
    // Two sends but one attempt: the 401 that led to a resend is not counted.
    EXPECT_EQ(row(id)->attempts, 1);
}

TEST_F(PushTest, A401WhoseRefreshKeepsTheTokenWaitsForLater) {
    auto id = add_row("a");
    // The service answers the refresh with the very token it refused.
    fake.route("POST", "/auth/refresh",
               FakeReply::json(200, R"({"access_token":")" + access_token_for("u1") +
                                        R"(","refresh_token":"r1","expires_in":600})"));
    fake.on([](const ReceivedRequest& r) { return FakeReply::json(r.method == "POST" ? 401 : 404, R"({"error":"x"})"); });

    push_outbox(server);

    // A resend with the same token would be refused again, so there is none. The 401 then counts
    // as the row's answer: one attempt, still pending.
    EXPECT_EQ(sent("POST").size(), 1u);
    EXPECT_EQ(row(id)->status, outbox_pending);
    EXPECT_EQ(row(id)->attempts, 1);
    EXPECT_TRUE(online());
}

TEST_F(PushTest, A401WhoseRefreshSignsOutStopsWithoutClearingOnline) {
    auto first = add_row("a");
    add_row("b", "8");
    fake.route("POST", "/auth/refresh", FakeReply::json(401, "{}"));
    fake.on([](const ReceivedRequest&) { return FakeReply::json(401, "{}"); });

    push_outbox(server);

    // The refused refresh ends the session, so neither a resend nor row b follows, although b is
    // in another company. No attempt is counted for the first row.
    EXPECT_EQ(sent("POST").size(), 1u);
    EXPECT_EQ(row(first)->attempts, 0);
    EXPECT_TRUE(online());
    EXPECT_FALSE(server::read_session(server.session));
}

// The close guard and a sync pass push at the same moment and both send the row. The first answer settles it;
// the second (the service's "already taken") arrives after and must not undo it.
TEST_F(PushTest, TwoPushesAtOnceSettleARowOnce) {
    auto id = add_row("a");
    std::mutex mutex;
    std::condition_variable changed;
    int posts = 0;
    fake.on([&](const ReceivedRequest& r) {
        if (r.method != "POST") return FakeReply::json(404, "{}");
        std::unique_lock lock(mutex);
        int mine = ++posts;
        changed.notify_all();
        if (mine == 1) {
            // Keeps the first answer back until the second POST has arrived, so both sends are
            // under way before the row is settled. The time limit keeps the test from hanging if
            // no second one comes.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return posts == 2; });
            return FakeReply::json(201, R"({"id":"s1"})");
        }
        // The first handler needs this mutex to wake from its wait. Holding it during the loop
        // would block the very answer the loop is waiting for.
        lock.unlock();
        // Polls for up to 1000 times 5 ms, about five seconds, until the first answer is stored,
        // so the 409 arrives on a row already settled.
        for (int i = 0; i < 1000 && row(id)->status == outbox_pending; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FakeReply::json(409, R"({"error":"usada","code":"OFFLINE_REF_TAKEN"})");
    });

    std::thread guard([&] { push_outbox(server); });
    std::thread pass([&] { push_outbox(server); });
    // Both threads use locals of this test by reference and must end before it returns.
    guard.join();
    pass.join();

    ASSERT_EQ(sent("POST").size(), 2u);
    auto after = row(id);
    EXPECT_EQ(after->status, outbox_issued);
    // The late 409 changes nothing at all: no attempt, no error text, no new status, and the first
    // answer is kept.
    EXPECT_EQ(after->attempts, 1);
    EXPECT_EQ(after->last_error, "");
    EXPECT_EQ(after->answer, R"({"id":"s1"})");
}

TEST_F(PushTest, SendUpstreamWithoutASessionFailsSignedOut) {
    server::clear_session(server.session);
    auto outcome = send_upstream(server, "GET", "/me");
    ASSERT_FALSE(outcome);
    // The flag separates a missing session from a service out of reach, which is the second half
    // of this test: there the call fails as well, but with a user signed in.
    EXPECT_TRUE(outcome.error().signed_out);
    fake.set_refusing(true);
    sign_in("u1");
    outcome = send_upstream(server, "GET", "/me");
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().signed_out);
}

TEST(BuildSyncRequest, CarriesTokenRequestIdLimitAndOptionalParts) {
    auto post = build_sync_request("POST", "https://h/x", std::string("{}"), std::string("offline-r"), "tok");
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, "https://h/x");
    EXPECT_EQ(post.timeout, std::chrono::milliseconds(30'000));
    EXPECT_EQ(post.headers.get("Authorization"), "Bearer tok");
    EXPECT_EQ(post.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(post.headers.get("Idempotency-Key"), "offline-r");
    EXPECT_EQ(post.body, "{}");
    // Without a body there is no Content-Type, and without a key no Idempotency-Key: the headers
    // are absent, not empty.
    auto get = build_sync_request("GET", "https://h/y", std::nullopt, std::nullopt, "tok");
    EXPECT_FALSE(get.headers.contains("Content-Type"));
    EXPECT_FALSE(get.headers.contains("Idempotency-Key"));
    EXPECT_NE(get.headers.get("X-Request-ID"), post.headers.get("X-Request-ID"));
}

}  // namespace tk::offline::test
