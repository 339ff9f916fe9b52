#include "gateway/session.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "gateway/server.hpp"

namespace tk::gateway {

namespace {

constexpr std::string_view kService = "com.example.test";

std::string token_with_payload(std::string_view payload_json) {
    return "h." + base::base64url_encode(payload_json) + ".s";
}

struct SlotFixture {
    platform::MemoryKeychain keychain;
    Server server;
    SlotFixture() { server.session.store = std::make_unique<KeychainTokenStore>(keychain, std::string(kService)); }
    std::optional<std::string> stored() { return *keychain.get_password(kService, kSessionAccount); }
};

}  // namespace

TEST(TokensJson, WrittenCompactInDeclarationOrder) {
    Tokens tokens{"acc", "ref", 1700000000, true};
    EXPECT_EQ(tokens_to_json(tokens),
              R"({"access_token":"acc","refresh_token":"ref","access_expires_at":1700000000,"persistent":true})");
    EXPECT_EQ(tokens_from_json(tokens_to_json(tokens)), tokens);
}

TEST(TokensJson, StrictReading) {
    struct Case {
        const char* text;
        bool loads;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":false})", true},
        {R"( {"extra":[1,{"x":2}],"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":false} )", true},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":-1,"persistent":false})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1.5,"persistent":false})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1e3,"persistent":false})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":"1","persistent":false})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":0})", false},
        {R"({"access_token":1,"refresh_token":"r","access_expires_at":1,"persistent":false})", false},
        {R"({"access_token":"a","access_token":"b","refresh_token":"r","access_expires_at":1,"persistent":false})", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":false} x)", false},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":18446744073709551616,"persistent":false})", false},
        {R"([])", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_from_json(c.text).has_value(), c.loads) << c.text;
}

TEST(TokenPair, ExpiryAndStrictness) {
    base::PinnedNow now(1000);
    struct Case {
        const char* answer;
        std::optional<std::uint64_t> expires_at;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":0})", 1060},
        {R"({"access_token":"a","refresh_token":"r"})", 1060},
        {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"1"}})", 4600},
        {R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})",
         std::numeric_limits<std::uint64_t>::max()},
        {R"({"access_token":"a","refresh_token":"r","expires_in":null})", std::nullopt},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-5})", std::nullopt},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", std::nullopt},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"60"})", std::nullopt},
        {R"({"access_token":"a"})", std::nullopt},
        {R"({"access_token":"a","refresh_token":null})", std::nullopt},
        {R"({"access_token":"a","refresh_token":"r"} {})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto pair = token_pair_from_text(c.answer);
        ASSERT_EQ(pair.has_value(), c.expires_at.has_value()) << c.answer;
        if (pair) EXPECT_EQ(tokens_from_pair(*pair, false).access_expires_at, *c.expires_at) << c.answer;
    }
}

TEST(KeychainTokenStore, PersistentSessionsOnlyAreKept) {
    SlotFixture f;
    Tokens kept{"a1", "r1", 10, true};
    store_tokens(f.server.session, kept);
    EXPECT_EQ(f.stored(), tokens_to_json(kept));
    EXPECT_EQ(read_session(f.server.session), kept);

    // A non-persistent session after a persistent one removes the item: the next start finds none.
    Tokens memory_only{"a2", "r2", 20, false};
    store_tokens(f.server.session, memory_only);
    EXPECT_EQ(f.stored(), std::nullopt);
    EXPECT_EQ(read_session(f.server.session), memory_only);
    EXPECT_EQ(KeychainTokenStore(f.keychain, std::string(kService)).load(), std::nullopt);

    store_tokens(f.server.session, kept);
    clear_session(f.server.session);
    EXPECT_EQ(f.stored(), std::nullopt);
    EXPECT_FALSE(is_signed_in(f.server.session));
}

TEST(KeychainTokenStore, UnreadableItemsAndFailuresAreSilent) {
    SlotFixture f;
    KeychainTokenStore store(f.keychain, std::string(kService));
    for (const char* bad : {"{", R"({"access_token":"a"})", "\xff\xfe"}) {
        ASSERT_TRUE(f.keychain.set_password(kService, kSessionAccount, bad));
        EXPECT_EQ(store.load(), std::nullopt) << bad;
    }
    // A keychain that refuses: nothing loads, and a session still becomes the session in memory.
    f.keychain.set_failing(true);
    EXPECT_EQ(store.load(), std::nullopt);
    Tokens tokens{"a", "r", 1, true};
    store_tokens(f.server.session, tokens);
    EXPECT_EQ(read_session(f.server.session), tokens);
}

TEST(StoreAnswerTokens, OnlyAUsablePairReplacesTheSession) {
    base::PinnedNow now(500);
    SlotFixture f;
    Tokens before{"old", "old-r", 9, false};
    store_tokens(f.server.session, before);
    for (const char* answer : {R"({"user":{}})", R"({"access_token":"","refresh_token":"r"})",
                               R"({"access_token":"a","refresh_token":"r","expires_in":null})", R"([1])"}) {
        store_answer_tokens(f.server, nlohmann::json::parse(answer), true);
        EXPECT_EQ(read_session(f.server.session), before) << answer;
    }
    store_answer_tokens(f.server, nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_in":30})"),
                        true);
    EXPECT_EQ(read_session(f.server.session), (Tokens{"a", "r", 530, true}));
    EXPECT_TRUE(f.stored().has_value());
}

TEST(RefreshedWrites, StandOnlyWhileTheExchangedTokenIsInMemory) {
    SlotFixture f;
    Tokens fresh{"a2", "r2", 100, true};
    // Signed out meanwhile: nothing is written back.
    EXPECT_EQ(store_refreshed_tokens(f.server.session, "r1", fresh), std::nullopt);
    EXPECT_EQ(f.stored(), std::nullopt);
    // Signed in anew meanwhile: the new session stays.
    Tokens other{"b", "rb", 50, true};
    store_tokens(f.server.session, other);
    EXPECT_EQ(store_refreshed_tokens(f.server.session, "r1", fresh), other);
    EXPECT_EQ(clear_refreshed_session(f.server.session, "r1"), other);
    EXPECT_EQ(f.stored(), tokens_to_json(other));
    // Still the exchanged session: the refresh writes.
    EXPECT_EQ(store_refreshed_tokens(f.server.session, "rb", fresh), fresh);
    EXPECT_EQ(f.stored(), tokens_to_json(fresh));
    EXPECT_EQ(clear_refreshed_session(f.server.session, "r2"), std::nullopt);
    EXPECT_EQ(f.stored(), std::nullopt);
}

TEST(UserIdFromToken, Table) {
    struct Case {
        std::string token;
        std::optional<std::string> user;
    } cases[] = {
        {token_with_payload(R"({"sub":"u-1"})"), "u-1"},
        {"h." + base::base64url_encode(R"({"sub":"u-2"})"), "u-2"},  // one dot: the rest is the payload
        {token_with_payload(R"({"sub":""})"), ""},
        {token_with_payload(R"({"sub":42})"), std::nullopt},
        {token_with_payload(R"({"name":"x"})"), std::nullopt},
        {token_with_payload(R"(["sub"])"), std::nullopt},
        {token_with_payload(R"({"sub":"a"} x)"), std::nullopt},
        {"no-dot-at-all", std::nullopt},
        {"h.eyJzdWIiOiJ1LTMifQ==.s", "u-3"},     // padding is tolerated
        {"h.eyJzdWIiOiJ1LTMifR.s", std::nullopt},  // non-zero bits after the data
        {"h.eyJzdWIiOiJ1LTMif.s", std::nullopt},   // length 1 modulo 4
    };
    for (const auto& c : cases) EXPECT_EQ(user_id_from_token(c.token), c.user) << c.token;
    // A payload in the standard alphabet with "+" or "/" does not decode.
    std::string with_plus = base::base64url_encode(R"({"sub":"??>"})");
    ASSERT_NE(with_plus.find_first_of("-_"), std::string::npos);
    for (char& ch : with_plus) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    EXPECT_EQ(user_id_from_token("h." + with_plus + ".s"), std::nullopt);
    EXPECT_EQ(session_user_id(std::nullopt), std::nullopt);
    EXPECT_EQ(session_user_id(Tokens{token_with_payload(R"({"sub":"me"})"), "r", 0, false}), "me");
}

}  // namespace tk::gateway
