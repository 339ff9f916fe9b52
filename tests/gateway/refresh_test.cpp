/*
 * Runs refresh_session against a fake upstream, an in-memory keychain and a pinned clock, so that
 * outcomes, expiry times and request counts come out exact. A test signs in through the server's
 * session slot, sets the reply to POST /auth/refresh and then looks at the outcome, the session in
 * memory and the item in the keychain. The cases cover renewed tokens, refusals that sign out,
 * failures that keep the session, and callers or sign-outs that overlap an exchange.
 */
#include "gateway/refresh.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/time.hpp"
#include "gateway/server.hpp"
#include "gateway/upstream.hpp"
#include "support/fake_upstream.hpp"

namespace tk::gateway {

using namespace replies;

namespace {

using test::FakeReply;
using Kind = RefreshOutcome::Kind;

constexpr std::string_view kService = "svc";
constexpr std::uint64_t kNow = 1'000'000;

// The store inside server_ writes to keychain_, so keychain_ must be declared before server_:
// members are destroyed in reverse order, and the store has to go first.
class RefreshTest : public ::testing::Test {
protected:
    RefreshTest() : now_(kNow) {
        server_.api_base = fake_.base();
        server_.client = test::test_client();
        server_.session.store = std::make_unique<KeychainTokenStore>(keychain_, std::string(kService));
    }
    void sign_in(Tokens tokens) { store_tokens(server_.session, tokens); }
    // The outer value says whether the keychain could be read and must be present here; the inner
    // one is empty when no item is stored.
    std::optional<std::string> stored() { return *keychain_.get_password(kService, kSessionAccount); }
    void answer_refresh(FakeReply reply) { fake_.route("POST", "/auth/refresh", std::move(reply)); }

    base::PinnedNow now_;
    test::FakeUpstream fake_;
    platform::MemoryKeychain keychain_;
    Server server_;
};

// Persistent, so signing in also writes the keychain item. It expires 2 seconds from now, inside
// the 5-second margin that AStaleCallerGetsTheRenewedSession measures.
const Tokens kOld{"a-old", "r-old", kNow + 2, true};

}  // namespace

TEST_F(RefreshTest, ExchangesTheStoredRefreshToken) {
    sign_in(kOld);
    answer_refresh(FakeReply::json(200, R"({"access_token":"a-new","refresh_token":"r-new","expires_in":120})"));
    auto outcome = refresh_session(server_, "r-old", Language::en);
    ASSERT_EQ(outcome.kind, Kind::session);
    // The expiry is the pinned time plus expires_in, 1,000,000 + 120, and the persistent flag
    // comes from the old session because the reply has none.
    Tokens expected{"a-new", "r-new", kNow + 120, true};
    EXPECT_EQ(outcome.tokens, expected);
    EXPECT_EQ(read_session(server_.session), expected);
    EXPECT_EQ(stored(), tokens_to_json(expected));

    auto seen = fake_.received().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/auth/refresh");
    EXPECT_EQ(seen.body, R"({"refresh_token":"r-old"})");
    EXPECT_EQ(seen.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(seen.headers.get("Accept-Language"), "en");
    EXPECT_FALSE(seen.headers.contains("Authorization"));
    EXPECT_FALSE(seen.headers.contains("X-Request-ID"));
}

TEST_F(RefreshTest, NoLanguageSendsNoAcceptLanguage) {
    sign_in({"a", "r", kNow, false});
    answer_refresh(FakeReply::json(200, R"({"access_token":"a2","refresh_token":"r2"})"));
    auto outcome = refresh_session(server_, "r", std::nullopt);
    ASSERT_EQ(outcome.kind, Kind::session);
    // expires_in absent: 60 seconds; a non-persistent session stays out of the keychain.
    EXPECT_EQ(outcome.tokens, (Tokens{"a2", "r2", kNow + 60, false}));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(fake_.received().at(0).headers.contains("Accept-Language"));
}

TEST_F(RefreshTest, RefusalsAndUnusableAnswersSignOut) {
    FakeReply cut = FakeReply::json(200, R"({"access_token":"a","refresh_token":"r")");
    cut.action = FakeReply::Action::cut_body;
    FakeReply cases[] = {
        FakeReply::json(401, R"({"error":"expired"})"),
        FakeReply::json(400, "{}"),
        FakeReply::json(200, R"({"access_token":"","refresh_token":"r2"})"),
        FakeReply::json(200, "<html>"),
        FakeReply::json(200, R"({"access_token":"a","refresh_token":"r","expires_in":null})"),
        cut,
    };
    for (const auto& reply : cases) {
        // The round before ended signed out, so each round needs a new session to lose.
        sign_in(kOld);
        answer_refresh(reply);
        auto outcome = refresh_session(server_, "r-old", std::nullopt);
        EXPECT_EQ(outcome.kind, Kind::signed_out) << reply.status << " " << reply.body;
        EXPECT_FALSE(is_signed_in(server_.session));
        EXPECT_EQ(stored(), std::nullopt);
    }
}

TEST_F(RefreshTest, ServerTroubleAndNetworkFailuresKeepTheTokens) {
    sign_in(kOld);
    // Counted after the sign-in's own write, so the equal count at the end shows that no failed
    // refresh touched the keychain, not even to write the same tokens again.
    auto writes = keychain_.writes();
    for (int status : {503, 500, 302}) {
        answer_refresh(FakeReply::json(status, "{}"));
        auto outcome = refresh_session(server_, "r-old", std::nullopt);
        EXPECT_EQ(outcome.kind, Kind::session) << status;
        EXPECT_EQ(outcome.tokens, kOld) << status;
    }
    answer_refresh(FakeReply::of(FakeReply::Action::drop));
    EXPECT_EQ(refresh_session(server_, "r-old", std::nullopt).kind, Kind::network_failure);
    fake_.set_refusing(true);
    EXPECT_EQ(refresh_session(server_, "r-old", std::nullopt).kind, Kind::network_failure);
    EXPECT_EQ(read_session(server_.session), kOld);
    EXPECT_EQ(keychain_.writes(), writes);
}

TEST_F(RefreshTest, TheRefreshTokenIsNotCarriedToAnotherHost) {
    sign_in(kOld);
    test::FakeUpstream other;
    other.on([](const test::ReceivedRequest&) {
        return FakeReply::json(200, R"({"access_token":"a-x","refresh_token":"r-x","expires_in":120})");
    });
    // 307 and 308 tell a client to repeat the POST with its body, so following one would hand
    // r-old to the other host. That host would answer with a usable pair, and the session check
    // would show it too.
    for (int code : {307, 308}) {
        answer_refresh(FakeReply{code, {{"Location", other.base() + "/auth/refresh"}}, "", {}});
        EXPECT_EQ(refresh_session(server_, "r-old", std::nullopt).kind, Kind::network_failure) << code;
    }
    EXPECT_TRUE(other.received().empty());
    EXPECT_EQ(read_session(server_.session), kOld);
}

TEST_F(RefreshTest, AStaleCallerGetsTheRenewedSession) {
    answer_refresh(FakeReply::json(200, R"({"access_token":"a3","refresh_token":"r3"})"));
    // The stored session was renewed and is good for more than 5 seconds: no exchange.
    Tokens renewed{"a2", "r2", kNow + 6, true};
    sign_in(renewed);
    auto outcome = refresh_session(server_, "r-old", std::nullopt);
    EXPECT_EQ(outcome.tokens, renewed);
    EXPECT_EQ(fake_.count("/auth/refresh"), 0u);
    // Renewed, but expiring within 5 seconds: exchanged with the stored refresh token.
    sign_in({"a2", "r2", kNow + 5, true});
    outcome = refresh_session(server_, "r-old", std::nullopt);
    EXPECT_EQ(outcome.tokens->access_token, "a3");
    EXPECT_EQ(fake_.received().at(0).body, R"({"refresh_token":"r2"})");
    // Signed out: nothing to exchange.
    clear_session(server_.session);
    EXPECT_EQ(refresh_session(server_, "r3", std::nullopt).kind, Kind::signed_out);
    EXPECT_EQ(fake_.count("/auth/refresh"), 1u);
}

TEST_F(RefreshTest, ConcurrentCallersShareOneExchange) {
    struct Case {
        bool new_refresh_token;
        std::size_t exchanges;
    } cases[] = {{true, 1}, {false, 10}};
    // With r-new, the first exchange leaves a stored token that differs from the r-old the other
    // nine callers hold, with 600 seconds of life, so they take that session. When the reply
    // repeats r-old, the later callers cannot tell that a renewal took place, and all ten
    // exchange.
    for (const auto& c : cases) {
        sign_in(kOld);
        auto before = fake_.count("/auth/refresh");
        answer_refresh(FakeReply::json(200, c.new_refresh_token
                                                ? R"({"access_token":"a-new","refresh_token":"r-new","expires_in":600})"
                                                : R"({"access_token":"a-new","refresh_token":"r-old","expires_in":600})"));
        std::vector<std::future<RefreshOutcome>> callers;
        // launch::async gives each caller its own thread; the default policy could defer the calls
        // to get(), where they would run one after another.
        for (int i = 0; i < 10; ++i)
            callers.push_back(std::async(std::launch::async, [&] { return refresh_session(server_, "r-old", std::nullopt); }));
        for (auto& caller : callers) {
            auto outcome = caller.get();
            ASSERT_EQ(outcome.kind, Kind::session);
            EXPECT_EQ(outcome.tokens->access_token, "a-new");
        }
        EXPECT_EQ(fake_.count("/auth/refresh") - before, c.exchanges) << c.new_refresh_token;
    }
}

TEST_F(RefreshTest, ASignOutDuringTheExchangeStands) {
    sign_in(kOld);
    std::promise<void> signed_out;
    auto go_on = signed_out.get_future().share();
    fake_.on([go_on](const test::ReceivedRequest&) {
        go_on.wait();
        return FakeReply::json(200, R"({"access_token":"a-new","refresh_token":"r-new"})");
    });
    auto refresh = std::async(std::launch::async, [&] { return refresh_session(server_, "r-old", std::nullopt); });
    // The request must have arrived before the session is cleared, or the refresh could find no
    // session and send nothing. clear_session then has to return while the exchange is still open,
    // since the reply is released only after it.
    ASSERT_TRUE(fake_.wait_for(1));
    clear_session(server_.session);
    signed_out.set_value();
    EXPECT_EQ(refresh.get().kind, Kind::signed_out);
    EXPECT_FALSE(is_signed_in(server_.session));
    EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace tk::gateway
