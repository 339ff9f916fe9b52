/*
 * Follows page requests through the relay to a fake service and back, checking what is sent, what
 * is answered and what is kept. A request passes path decoding, the allow list, the session check
 * and the size check, in that order, before any token refresh or send. The session, the online
 * flag and the offline store are shared state: a refresh replaces the first, a missing answer
 * clears the second, and successful reads fill the third for later offline replies. Most tests go
 * through the whole app; the header rules are tested by calling the relay's functions directly.
 */
#include "server/proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "gateway/session.hpp"
#include "offline/database.hpp"
#include "offline/statement.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"

namespace tk::server {

using namespace gateway;

namespace {

using test::FakeReply;

// Token lifetimes are offsets from this pinned time, which makes the five-second refresh limit
// exact to test.
constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kAccess = "h." + base::base64url_encode(R"({"sub":"u1"})") + ".sig";

// Starts each test signed in for another hour, with a service that answers 200 to everything.
// Tests then change the session, the fake's answers or the online flag to reach the case they
// need.
class ProxyTest : public ::testing::Test {
protected:
    ProxyTest() : now_(kNow) {}
    void SetUp() override {
        test_ = test::TestApp::build();
        test_->use_upstream(fake_.base());
        sign_in(kNow + 3600);
        fake_.on([](const test::ReceivedRequest&) { return FakeReply::json(200, R"({"ok":true})"); });
    }
    // Replaces the whole session, so a loop can return to a known token after an earlier round
    // refreshed it or signed it out.
    void sign_in(std::uint64_t expires_at, std::string access = kAccess) {
        store_tokens(server().session, {std::move(access), "r1", expires_at, true});
    }
    base::Response send(std::string method, std::string rest, base::Headers headers = {}, std::string body = {}) {
        return test_->request({std::move(method), "tk://localhost/api/backend/" + rest, std::move(headers), std::move(body)});
    }
    // Without a language no header is sent, and the relay's own messages then come in Spanish, as
    // the expected texts below show.
    base::Response get(std::string rest, const char* language = nullptr) {
        base::Headers headers;
        if (language) headers.add("x-tk-language", language);
        return send("GET", std::move(rest), headers);
    }
    Server& server() { return test_->server(); }
    bool online() { return server().offline_store.online.load(); }
    void answer_refresh(const char* access, const char* refresh) {
        fake_.route("POST", "/auth/refresh",
                    FakeReply::json(200, std::string(R"({"access_token":")") + access + R"(","refresh_token":")" +
                                             refresh + R"(","expires_in":600})"));
    }
    // Leaves out refresh and logout calls, so the count and the last entry speak only of relayed
    // requests.
    std::vector<test::ReceivedRequest> api_calls() {
        auto all = fake_.received();
        std::erase_if(all, [](const auto& r) { return r.path.starts_with("/auth/"); });
        return all;
    }

    // The pin is built first and destroyed last, and the app is destroyed before the fake service
    // it talks to.
    base::PinnedNow now_;
    test::FakeUpstream fake_;
    std::unique_ptr<test::TestApp> test_;
};

std::string error_body(std::string_view text) { return nlohmann::json{{"error", text}}.dump(); }

}  // namespace

// A malformed path answers 400 before the allow list can answer 404, and the allow list comes
// before the session check. "users/%2e" shows the first order with 400; "users" while signed out
// shows the second with 404.
TEST_F(ProxyTest, PathDecodingAllowListAndTheirOrder) {
    struct Case {
        const char* rest;
        int status;
        // A segment is decoded once and then encoded again for sending, so a lone "%" leaves as
        // "%25" and "%zz" as "%25zz". Further decodings serve only to look for hidden separators
        // and dots: "%25252F" becomes "%252F", then "%2F", then "/", and is refused.
        const char* upstream_target;  // what reaches the upstream when relayed
    } cases[] = {
        {"", 400, nullptr},
        {"me/", 400, nullptr},
        {"companies//items", 400, nullptr},
        {"me", 200, "/me"},
        {"companies", 200, "/companies"},
        {"companies/5/items", 200, "/companies/5/items"},
        {"companiesX", 404, nullptr},
        {"users", 404, nullptr},
        {"Me", 404, nullptr},
        {"companies/..%2Fx", 400, nullptr},
        {"companies/%2e%2E", 400, nullptr},
        {"companies/%2e", 400, nullptr},
        {"companies/.", 400, nullptr},
        {"companies/%252e%252e", 400, nullptr},
        {"companies/%25252F", 400, nullptr},
        {"companies/%2525252F", 400, nullptr},       // "/" after three further decodings
        {"companies/%252525252F", 200, "/companies/%252525252F"},  // four would be needed: not looked at
        {"companies/a%5Cb", 400, nullptr},
        {"companies/a\\b", 400, nullptr},
        {"companies/%ff", 400, nullptr},
        {"companies/%C3%B1", 200, "/companies/%C3%B1"},
        {"companies/%25", 200, "/companies/%25"},
        {"companies/%", 200, "/companies/%25"},
        {"companies/%zz", 200, "/companies/%25zz"},
        {"users/%2e", 400, nullptr},  // a bad segment before a forbidden path
    };
    for (const auto& c : cases) {
        // The fake keeps its calls across cases, so each case compares with the count just before
        // it. A refused path must leave that count unchanged.
        auto before = api_calls().size();
        auto reply = get(c.rest);
        EXPECT_EQ(reply.status, c.status) << c.rest;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, error_body("Solicitud inválida.")) << c.rest;
        } else if (c.status == 404) {
            EXPECT_EQ(reply.body, error_body("No encontrado.")) << c.rest;
        }
        auto calls = api_calls();
        if (c.upstream_target) {
            ASSERT_EQ(calls.size(), before + 1) << c.rest;
            EXPECT_EQ(calls.back().target, c.upstream_target) << c.rest;
        } else {
            EXPECT_EQ(calls.size(), before) << c.rest;
        }
    }
    // In English, and a forbidden path before a missing session.
    EXPECT_EQ(get("", "en").body, error_body("Invalid request."));
    clear_session(server().session);
    EXPECT_EQ(get("users", "en").body, error_body("Not found."));
}

// Letters, digits and !'()*-._~ go out as they are, and other bytes as uppercase percent escapes.
// A plus in the path is a literal plus, hence "%2B", not a space. The query is not re-encoded: it
// passes as written, and even a bare "?" is kept.
TEST_F(ProxyTest, SegmentsAreEncodedForTheUpstreamPath) {
    struct Case {
        const char* rest;
        const char* target;
    } cases[] = {
        {"companies/a%20b", "/companies/a%20b"},
        {"companies/a%3Fb/items", "/companies/a%3Fb/items"},
        {"companies/pi%C3%B1a", "/companies/pi%C3%B1a"},
        {"companies/a+b", "/companies/a%2Bb"},
        {"companies/!'()*-._~", "/companies/!'()*-._~"},
        {"companies/%22%23%24%26%2C%3A%3B%3C%3D%3E%40%5B%5D%5E%60%7B%7C%7D",
         "/companies/%22%23%24%26%2C%3A%3B%3C%3D%3E%40%5B%5D%5E%60%7B%7C%7D"},
        {"companies/%01%7F", "/companies/%01%7F"},
        {"me?", "/me?"},
        {"companies/7/items?search=pi%C3%B1a&limit=5", "/companies/7/items?search=pi%C3%B1a&limit=5"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(get(c.rest).status, 200) << c.rest;
        EXPECT_EQ(api_calls().back().target, c.target) << c.rest;
    }
}

// The limit is inclusive: a body of exactly kRelayBodyLimit bytes is relayed and one byte more
// gets 413. The same oversized body without a session gets 401, so the session is checked first.
TEST_F(ProxyTest, SessionAndSizeChecks) {
    std::string limit(kRelayBodyLimit, 'x');
    ASSERT_EQ(send("POST", "companies/7/files", {}, limit).status, 200);
    EXPECT_EQ(api_calls().back().body.size(), kRelayBodyLimit);
    for (const char* language : {"es", "en"}) {
        auto reply = send("POST", "companies/7/files", {{"x-tk-language", language}}, limit + "x");
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, error_body(std::string(language) == "en" ? "The file or the request is too large."
                                                                        : "El archivo o la solicitud es demasiado grande."));
    }
    clear_session(server().session);
    for (const char* language : {"es", "en"}) {
        auto reply = send("POST", "companies/7/files", {{"x-tk-language", language}}, limit + "x");
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, error_body(std::string(language) == "en" ? "Not signed in." : "No autenticado."));
    }
    // Only the first request, the one at the limit, reached the service.
    EXPECT_EQ(api_calls().size(), 1u);
}

TEST_F(ProxyTest, TheExactUpstreamRequest) {
    base::Headers headers{{"Content-Type", "application/json; charset=utf-8"},
                          {"Idempotency-Key", "0b6a-Key-9"},
                          {"If-None-Match", "W/\"abc.1_2-3\""},
                          {"x-tk-language", "en"},
                          {"Cookie", "a=b"},
                          {"Origin", "tk://localhost"},
                          {"X-Custom", "1"},
                          {"Authorization", "Bearer from-the-page"}};
    ASSERT_EQ(send("POST", "companies/7/invoices?draft=1", headers, R"({"lines":[]})").status, 200);
    // GET and HEAD are given a body here to show that the relay drops it.
    ASSERT_EQ(send("GET", "companies/7/items?x", headers, "ignored").status, 200);
    ASSERT_EQ(send("HEAD", "me", {}, "ignored").status, 200);
    ASSERT_EQ(send("DELETE", "companies/7/items/1", {}, "").status, 200);
    auto calls = api_calls();
    ASSERT_EQ(calls.size(), 4u);

    auto& post = calls[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/companies/7/invoices?draft=1");
    EXPECT_EQ(post.body, R"({"lines":[]})");
    EXPECT_EQ(post.headers.get("Authorization"), "Bearer " + kAccess);
    EXPECT_EQ(post.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(post.headers.get("Idempotency-Key"), "0b6a-Key-9");
    EXPECT_EQ(post.headers.get("If-None-Match"), "W/\"abc.1_2-3\"");
    EXPECT_EQ(post.headers.get("Accept-Language"), "en");
    // Nothing else of the page's request reaches the service: the page's own Authorization neither.
    std::vector<std::string> names;
    // Names are lowercased and sorted so the comparison does not depend on case or order.
    // Comparing the full list also catches a header that was added, which separate lookups would
    // miss.
    for (const auto& [name, value] : post.headers) names.push_back(base::ascii_lowercase(name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "accept-language", "authorization", "content-length",
                                               "content-type", "host", "idempotency-key", "if-none-match",
                                               "user-agent", "x-request-id"}));

    EXPECT_EQ(calls[1].method, "GET");
    EXPECT_EQ(calls[1].target, "/companies/7/items?x");
    EXPECT_EQ(calls[1].body, "");
    EXPECT_EQ(calls[2].method, "HEAD");
    EXPECT_EQ(calls[2].body, "");
    // The HEAD request carried no language, and the relay does not fill one in.
    EXPECT_FALSE(calls[2].headers.contains("Accept-Language"));
    EXPECT_EQ(calls[3].method, "DELETE");

    // The pattern of a random (version 4) UUID in lowercase: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (const auto& call : calls) {
        std::string id(call.headers.get("X-Request-ID").value_or(""));
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
    }
    // A set drops duplicates, so equal sizes mean that no two calls shared an id.
    EXPECT_EQ(ids.size(), calls.size());
}

// Calls the filter directly. An Idempotency-Key may have 1 to 100 characters, and an underscore
// rules it out. An If-None-Match must be a single quoted tag of 1 to 128 characters; the quotes
// and an uppercase "W/" do not count towards the length. An empty Content-Type is still forwarded,
// but one with a control character is not.
TEST_F(ProxyTest, ForwardedHeaderRules) {
    struct Case {
        const char* name;
        std::string value;
        bool forwarded;
    } cases[] = {
        {"Content-Type", "", true},
        {"Content-Type", "text/plain\x01", false},
        {"Idempotency-Key", std::string(100, 'a'), true},
        {"Idempotency-Key", std::string(101, 'a'), false},
        {"Idempotency-Key", "with_underscore", false},
        {"Idempotency-Key", "", false},
        {"If-None-Match", "\"" + std::string(128, 'z') + "\"", true},
        {"If-None-Match", "W/\"" + std::string(128, 'z') + "\"", true},
        {"If-None-Match", "\"" + std::string(129, 'z') + "\"", false},
        {"If-None-Match", "*", false},
        {"If-None-Match", "\"a\", \"b\"", false},
        {"If-None-Match", "\"\"", false},
        {"If-None-Match", "w/\"a\"", false},
    };
    for (const auto& c : cases) {
        // With no language given, the result can hold only headers taken from the page.
        auto forwarded = forwarded_headers(base::Headers{{c.name, c.value}}, std::nullopt);
        EXPECT_EQ(forwarded.contains(c.name), c.forwarded) << c.name << ": " << c.value;
        if (c.forwarded) {
            EXPECT_EQ(forwarded.get(c.name), c.value);
        }
    }
    // The result has its own spelling and order whatever the page sent. The language comes from
    // the second argument, so the page's "fr" gives way to "es".
    auto ordered = forwarded_headers({{"accept-language", "fr"}, {"if-none-match", "\"e\""}, {"idempotency-key", "k"},
                                      {"content-type", "a/b"}},
                                     replies::Language::es);
    EXPECT_EQ(ordered, (base::Headers{{"Content-Type", "a/b"}, {"Idempotency-Key", "k"}, {"If-None-Match", "\"e\""},
                                      {"Accept-Language", "es"}}));
}

// A token with 6 seconds left is used as it is; with 5 or fewer it is refreshed first. An expiry
// of 0 counts as long past.
TEST_F(ProxyTest, RefreshBeforeSendingAtFiveSeconds) {
    answer_refresh("a-new", "r-new");
    struct Case {
        std::uint64_t expires_at;
        bool refreshed;
    } cases[] = {{kNow + 6, false}, {kNow + 5, true}, {kNow, true}, {0, true}};
    for (const auto& c : cases) {
        // The previous case may have stored "a-new", so the starting token is put back before each
        // one.
        sign_in(c.expires_at);
        auto refreshes = fake_.count("/auth/refresh");
        ASSERT_EQ(get("me").status, 200);
        EXPECT_EQ(fake_.count("/auth/refresh") - refreshes, c.refreshed ? 1u : 0u) << c.expires_at;
        EXPECT_EQ(api_calls().back().headers.get("Authorization"), c.refreshed ? "Bearer a-new" : "Bearer " + kAccess);
    }
    // A refused refresh before the send: signed out, nothing sent.
    sign_in(kNow);
    fake_.route("POST", "/auth/refresh", FakeReply::json(401, "{}"));
    auto calls = api_calls().size();
    auto reply = get("me", "en");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, error_body("Session expired."));
    EXPECT_FALSE(is_signed_in(server().session));
    // The relay stops at the refused refresh: the old token is not tried as a last resort.
    EXPECT_EQ(api_calls().size(), calls);
}

TEST_F(ProxyTest, A401IsAnsweredByOneRefreshAndOneResend) {
    answer_refresh("a-new", "r-new");
    // Only "a-new" is accepted, so the first send with the stored token fails and the resend after
    // the refresh succeeds.
    fake_.on([](const test::ReceivedRequest& r) {
        if (r.headers.get("Authorization") == "Bearer a-new") return FakeReply::json(200, R"({"second":true})");
        return FakeReply::json(401, R"({"error":"expired"})");
    });
    auto reply = get("me");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"second":true})");
    auto calls = api_calls();
    ASSERT_EQ(calls.size(), 2u);
    // The resend is a new request with its own id, so the service can tell the two attempts apart.
    EXPECT_NE(calls[0].headers.get("X-Request-ID"), calls[1].headers.get("X-Request-ID"));
    EXPECT_EQ(fake_.count("/auth/refresh"), 1u);

    // A second 401 after a successful refresh is relayed: no third attempt.
    sign_in(kNow + 3600);
    answer_refresh("a-newer", "r-newer");
    reply = get("me");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, R"({"error":"expired"})");
    // Two more calls: one with the stored token and one with "a-newer", which the fake refuses as
    // well.
    EXPECT_EQ(api_calls().size(), 4u);

    // A refresh that hands back the refused token: the 401 is relayed as it came, not sent again.
    store_tokens(server().session, {"a-same", "r-same", kNow + 3600, true});
    fake_.route("POST", "/auth/refresh",
                FakeReply::json(200, R"({"access_token":"a-same","refresh_token":"r-other","expires_in":600})"));
    reply = get("me");
    EXPECT_EQ(reply.status, 401);
    // One more call only, since repeating it with the same token could not give another answer.
    EXPECT_EQ(api_calls().size(), 5u);

    // A refused refresh after a 401.
    fake_.route("POST", "/auth/refresh", FakeReply::json(400, "{}"));
    reply = get("me");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, error_body("Sesión expirada."));
    EXPECT_FALSE(is_signed_in(server().session));
    // The service did answer, even if with refusals, so the app is signed out but not offline.
    EXPECT_TRUE(online());
}

TEST_F(ProxyTest, TenCallersWithAnExpiringTokenMakeOneRefresh) {
    // One second left is inside the five-second limit, so each caller finds a token that needs
    // refreshing.
    sign_in(kNow + 1);
    answer_refresh("a-new", "r-new");
    std::vector<std::future<base::Response>> callers;
    // The async policy starts a real thread for each caller. The default policy may defer the work
    // until get(), which would run the callers one after another and prove nothing about sharing a
    // refresh.
    for (int i = 0; i < 10; ++i) callers.push_back(std::async(std::launch::async, [&] { return get("me"); }));
    for (auto& caller : callers) EXPECT_EQ(caller.get().status, 200);
    EXPECT_EQ(fake_.count("/auth/refresh"), 1u);
    auto calls = api_calls();
    ASSERT_EQ(calls.size(), 10u);
    for (const auto& call : calls) EXPECT_EQ(call.headers.get("Authorization"), "Bearer a-new");
}

TEST_F(ProxyTest, ASignOutDuringARefreshInFlightStaysSignedOut) {
    sign_in(kNow);  // expiring: the relay refreshes before it sends
    // Holds the refresh answer back until the sign-out has finished, which fixes the order of two
    // things that would otherwise race.
    std::promise<void> signed_out;
    // A shared future can be copied into the handler and waited on from the fake's side; a plain
    // future can only be moved.
    auto go_on = signed_out.get_future().share();
    fake_.on([go_on](const test::ReceivedRequest& r) {
        if (r.path != "/auth/refresh") return FakeReply::json(200, "{}");
        go_on.wait();
        return FakeReply::json(200, R"({"access_token":"a-new","refresh_token":"r-new"})");
    });
    auto relayed = std::async(std::launch::async, [&] { return get("me"); });
    // The refresh must have reached the fake before the sign-out starts, otherwise the relay might
    // find no session and never refresh.
    ASSERT_TRUE(fake_.wait_for(1));
    // This has to return while the refresh is still held, so a sign-out that waited for the
    // refresh would hang here.
    ASSERT_EQ(test_->request({"POST", "tk://localhost/api/auth/logout", {}, "{}"}).status, 200);
    signed_out.set_value();
    auto reply = relayed.get();
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, error_body("Sesión expirada."));
    EXPECT_FALSE(is_signed_in(server().session));
    // The outer dereference opens the result of the lookup, and the inner value is the stored
    // password: none, so the late refresh did not write its tokens back.
    EXPECT_EQ(*test_->keychain().get_password(test_->app().identifier(), kSessionAccount), std::nullopt);
    EXPECT_TRUE(api_calls().empty());  // nothing was sent with the tokens of the signed-out session
}

TEST_F(ProxyTest, OnlineIsClearedOnlyWhenNoAnswerCame) {
    struct Case {
        FakeReply reply;
        bool stays_online;
    } cases[] = {
        {FakeReply::json(500, R"({"error":"boom"})"), true},
        {FakeReply::json(401, R"({"error":"no"})"), true},  // its refresh is refused below: signed out, still online
        {FakeReply::json(404, "{}"), true},
        {FakeReply::of(FakeReply::Action::drop), false},
    };
    fake_.route("POST", "/auth/refresh", FakeReply::json(401, "{}"));
    for (const auto& c : cases) {
        // The 401 case ends signed out and the dropped one offline, so both states are restored
        // before each case.
        sign_in(kNow + 3600);
        server().offline_store.online.store(true);
        fake_.route("GET", "/me", c.reply);
        auto reply = get("me");
        EXPECT_EQ(online(), c.stays_online) << c.reply.status;
        if (!c.stays_online) {
            // None of the earlier answers was a 200, so no copy of "me" is cached and the lost
            // connection shows as 503.
            EXPECT_EQ(reply.status, 503);
            EXPECT_EQ(reply.body, error_body("No se pudo conectar con el servidor."));
        }
    }
    // Refused connections, and a refresh that gets no answer, clear it too.
    for (bool refresh_first : {false, true}) {
        server().offline_store.online.store(true);
        sign_in(refresh_first ? kNow : kNow + 3600);
        fake_.set_refusing(true);
        EXPECT_EQ(get("me", "en").body, error_body("Could not reach the server."));
        EXPECT_FALSE(online());
        // No answer to a refresh is not a refusal, so the tokens are kept for when the service can
        // be reached again.
        EXPECT_TRUE(is_signed_in(server().session));
        fake_.set_refusing(false);
    }
}

TEST_F(ProxyTest, WhileOfflineNothingIsSentUpstream) {
    server().offline_store.online.store(false);
    // Counts all requests, including those under /auth/, so a refresh would be noticed too.
    auto calls = fake_.received().size();
    sign_in(kNow);  // even an expiring token is not refreshed
    // The path has no cached copy, and a POST to it is not a new sale to capture, so each method
    // ends in the plain 503.
    for (const char* method : {"GET", "POST", "PUT"}) {
        auto reply = send(method, "companies/7/invoices/9", {{"x-tk-language", "en"}}, "{}");
        EXPECT_EQ(reply.status, 503) << method;
        EXPECT_EQ(reply.body, error_body("Could not reach the server."));
    }
    EXPECT_EQ(fake_.received().size(), calls);
    EXPECT_FALSE(online());
}

TEST_F(ProxyTest, BehindAProxyThatCannotReachTheServiceTheOfflinePathAnswers) {
    fake_.route("GET", "/me", FakeReply::json(200, R"({"id":"u1","name":"Ana"})"));
    // Read once over a direct connection, which puts the copy in the cache that the proxy rounds
    // answer from.
    ASSERT_EQ(get("me").status, 200);
    for (auto mode : {test::ConnectProxy::Mode::refuse, test::ConnectProxy::Mode::close_tunnel}) {
        test::ConnectProxy proxy(mode);
        auto options = test::test_client_options();
        // The lambda keeps its own copy of the address, so the client's options do not refer to
        // the proxy object.
        options.proxy = [url = proxy.url()](const std::string&) { return url; };
        server().client = *UpstreamClient::create(options);
        // The previous round cleared the flag. Left cleared, the relay would answer from the cache
        // without trying the proxy at all.
        server().offline_store.online.store(true);
        auto me = get("me");
        EXPECT_EQ(me.status, 200);
        EXPECT_EQ(me.headers.get("X-TK-Offline"), "1");
        EXPECT_FALSE(online());
        // A login has no offline answer, so it reports the missing connection instead.
        auto login = test_->request({"POST", "tk://localhost/api/auth/login", {}, R"({"email":"a@b.c","password":"pw"})"});
        EXPECT_EQ(login.status, 503);
        // Shows that the proxy was really asked to connect, so the offline answers did not come
        // from bypassing it.
        EXPECT_FALSE(proxy.targets().empty());
    }
}

TEST_F(ProxyTest, ReadsAreKeptForOfflineUse) {
    fake_.route("GET", "/me", FakeReply::json(200, R"({"id":"u1", "name":"Ana"})"));
    // A 204 here means that no shift is open. It is kept as well, so that the same answer can be
    // given offline.
    fake_.route("GET", "/companies/7/cash-shifts/current", FakeReply{204, {}, "", {}});
    fake_.route("GET", "/companies/7/items",
                FakeReply::json(200, R"({"data":[{"id":"i1","name":"PIÑA","number":4,"barcode":"746","category_id":"c",
                                    "is_active":true,"price_cents":9000}],"next_page":null})"));
    fake_.route("GET", "/permissions", FakeReply::json(200, R"({"all":true})"));
    ASSERT_EQ(get("me").status, 200);
    ASSERT_EQ(get("me?").status, 200);
    ASSERT_EQ(get("companies/7/cash-shifts/current").status, 204);
    ASSERT_EQ(get("companies/7/items?search=pi").status, 200);
    ASSERT_EQ(get("permissions").status, 200);

    // From here connections are refused. The first read finds that out and clears the flag; the
    // later ones are answered with the app already offline.
    fake_.set_refusing(true);
    auto me = get("me");
    EXPECT_EQ(me.status, 200);
    // The service sent a space after the first comma and the offline copy has none: the cached
    // JSON is written out anew, not replayed byte for byte.
    EXPECT_EQ(me.body, R"({"id":"u1","name":"Ana"})");
    EXPECT_EQ(me.headers.get("X-TK-Offline"), "1");
    EXPECT_FALSE(online());
    EXPECT_EQ(get("me?").headers.get("X-TK-Offline"), "1");

    auto shift = get("companies/7/cash-shifts/current");
    EXPECT_EQ(shift.status, 204);
    EXPECT_EQ(shift.headers.get("X-TK-Offline"), "1");

    // This search was not made online. It is answered from the item kept by the "pi" search, and
    // "piña" matches the name "PIÑA", so case is ignored for accented letters too.
    auto found = get("companies/7/items?search=pi%C3%B1a");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.headers.get("X-TK-Offline"), "1");
    EXPECT_EQ(nlohmann::json::parse(found.body)["data"][0]["id"], "i1");

    // Without a company only "me", "companies" and "business-types" are kept.
    EXPECT_EQ(get("permissions", "en").status, 503);
    EXPECT_EQ(get("me?x=1").status, 503);  // another cache key
}

TEST_F(ProxyTest, OnlyJsonReadsAnswered200AreCached) {
    // Caching needs a GET, status 200, a content type containing lowercase "json" and a path that
    // is kept. "application/problem+json" qualifies; 201 and 203 do not, even with JSON.
    struct Case {
        const char* method;
        const char* rest;
        int status;
        const char* content_type;  // nullptr: none
        bool cached;
    } cases[] = {
        {"GET", "companies/7/reports", 200, "application/json; charset=utf-8", true},
        {"GET", "companies/7/reports?month=1", 200, "application/problem+json", true},
        {"GET", "companies/7/reports?a", 200, "text/plain", false},
        {"GET", "companies/7/reports?b", 200, "Application/JSON", false},  // "json" is looked for as written
        {"GET", "companies/7/reports?c", 200, nullptr, false},
        {"GET", "companies/7/reports?d", 201, "application/json", false},
        {"GET", "companies/7/reports?e", 203, "application/json", false},
        {"POST", "companies/7/reports?f", 200, "application/json", false},
        {"PUT", "companies/7/reports?g", 200, "application/json", false},
        {"GET", "companies/7/reports?h", 204, nullptr, false},  // null only for the current cash shift
        {"GET", "business-types", 200, "application/json", true},
        {"GET", "companies", 200, "application/json", true},
        {"GET", "locations", 200, "application/json", false},  // no company, not one of the three
        {"GET", "me/profile", 200, "application/json", false},
    };
    for (const auto& c : cases) {
        // The body is valid JSON in every case but the 204 one, so what decides is the method, the
        // path, the status and the header, not the content.
        FakeReply reply{c.status, {}, c.status == 204 ? "" : R"({"k":1})", {}};
        if (c.content_type) reply.headers.add("Content-Type", c.content_type);
        fake_.on([reply](const test::ReceivedRequest&) { return reply; });
        ASSERT_EQ(send(c.method, c.rest, {}, "{}").status, c.status) << c.method << " " << c.rest;
        auto& store = server().offline_store;
        std::lock_guard guard(store.conn_mutex);
        // The query is part of the cache key. Each case on the reports path has its own, so an
        // entry stored by one cannot satisfy the check of another.
        EXPECT_EQ(offline::cache_get(*store.conn, c.rest).has_value(), c.cached) << c.method << " " << c.rest;
    }
}

// Any relayed company path marks that company as in use with the current time. The logout wipes
// the mark, and the next request writes it again even when nothing can be sent.
TEST_F(ProxyTest, TheCompanyInUseIsRecordedEvenAfterASignOut) {
    auto company_key = [&] {
        auto& store = server().offline_store;
        std::lock_guard guard(store.conn_mutex);
        return offline::kv_get(*store.conn, "company:7");
    };
    ASSERT_EQ(get("companies/7/items").status, 200);
    EXPECT_EQ(company_key(), std::to_string(kNow));
    ASSERT_EQ(test_->request({"POST", "tk://localhost/api/auth/logout", {}, "{}"}).status, 200);
    EXPECT_EQ(company_key(), std::nullopt);
    sign_in(kNow + 3600);
    server().offline_store.online.store(false);
    get("companies/7/items");  // offline too
    EXPECT_EQ(company_key(), std::to_string(kNow));
}

// A sale that cannot be sent is captured offline for the user who made it.
TEST_F(ProxyTest, AnUnsentSaleIsCapturedForTheUserBeforeAnyRefresh) {
    {
        auto& store = server().offline_store;
        std::lock_guard guard(store.conn_mutex);
        // An offline sale needs these three: offline selling enabled in the cached settings, an
        // open shift in the cache and a recent sync mark.
        offline::cache_put(*store.conn, "companies/7/settings", "7", R"({"offline_sales_enabled":true})");
        offline::cache_put(*store.conn, "companies/7/cash-shifts/current", "7", R"({"id":"s1","expected_cents":0})");
        offline::kv_set(*store.conn, "synced:7", std::to_string(kNow));
    }
    const std::string other = "h." + base::base64url_encode(R"({"sub":"u2"})") + ".sig";
    // The refresh hands back a token for a different user, so that capturing under the user before
    // the refresh and under the user after it give different rows.
    answer_refresh(other.c_str(), "r2");
    fake_.route("POST", "/companies/7/invoices", FakeReply::of(FakeReply::Action::drop));
    sign_in(kNow);  // expiring: refreshed into u2's session before the send
    const std::string sale =
        R"({"lines":[{"item_id":"i1","quantity_milli":1000}],"payments":[{"method":"cash","amount_cents":100}]})";
    auto reply = send("POST", "companies/7/invoices", {{"Idempotency-Key", "sale_1"}}, sale);
    EXPECT_EQ(reply.status, 202) << reply.body;
    // The first captured sale of the company gets number 1; the sequence stands at 2 after the
    // second sale.
    EXPECT_EQ(nlohmann::json::parse(reply.body)["provisional"]["ticket"], "P-1");
    EXPECT_FALSE(online());

    // Offline now: the next sale is captured without a call upstream.
    auto calls = fake_.received().size();
    // The session now holds u2's token, so this sale belongs to u2, and without a key from the
    // page it is still accepted.
    EXPECT_EQ(send("POST", "companies/7/invoices", {}, sale).status, 202);
    EXPECT_EQ(fake_.received().size(), calls);

    auto& store = server().offline_store;
    std::lock_guard guard(store.conn_mutex);
    EXPECT_EQ(offline::kv_get(*store.conn, "seq:7"), "2");
    // Ordering by id gives the rows in the order of capture: u1's sale first, then u2's.
    offline::Statement select(*store.conn, "SELECT user_id, idempotency_key FROM outbox ORDER BY id");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.text(0), "u1");
    EXPECT_EQ(select.text(1), "sale_1");  // not a key the upstream service is sent, but the capture keeps it
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.text(0), "u2");
}

// The status line arrives but the body breaks off. That is 502 and not 503, and the online flag
// stays set, because the service did answer.
TEST_F(ProxyTest, AnUnreadableBodyIsAServerError) {
    FakeReply cut = FakeReply::json(200, R"({"id":)");
    cut.action = FakeReply::Action::cut_body;
    fake_.route("GET", "/me", cut);
    for (const char* language : {"es", "en"}) {
        auto reply = get("me", language);
        EXPECT_EQ(reply.status, 502);
        EXPECT_EQ(reply.body, error_body(std::string(language) == "en" ? "Server error." : "Error del servidor."));
    }
    EXPECT_TRUE(online());
    // With connections refused, a cached copy of "me" would have been served with 200, so the 503
    // shows that the cut body was not stored.
    fake_.set_refusing(true);
    EXPECT_EQ(get("me").status, 503);  // nothing was cached
}

// Upstream headers pass by a list, so Set-Cookie, Location and Vary disappear. Cache-Control is
// kept for PDF, CSV and image types and for a private 304; otherwise, or when it says no-store, it
// becomes "no-store". HTML, SVG and JavaScript get a sandbox policy, and an attachment disposition
// unless they have one. X-Print-Format may have up to 12 characters: "escpos_80mm1" has 12 and
// passes, "escpos_80mm12" has 13 and is dropped.
TEST(RelayUpstreamResponse, HeaderRules) {
    struct Case {
        const char* what;
        int status;
        base::Headers upstream;
        // The complete set of headers, so a case also fails when the relay lets one more through.
        base::Headers expected;
    } cases[] = {
        {"json", 200, {{"Content-Type", "application/json"}, {"Cache-Control", "max-age=60"}, {"Set-Cookie", "a=b"},
                       {"Location", "/x"}, {"Vary", "Accept"}},
         {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"nothing", 200, {}, {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"pdf", 200, {{"Content-Type", "application/pdf"}, {"Cache-Control", "private, max-age=60"},
                      {"Content-Disposition", "attachment; filename=\"f.pdf\""}, {"ETag", "\"v1\""}},
         {{"Content-Type", "application/pdf"}, {"Cache-Control", "private, max-age=60"},
          {"X-Content-Type-Options", "nosniff"}, {"ETag", "\"v1\""},
          {"Content-Disposition", "attachment; filename=\"f.pdf\""}}},
        {"pdf no-store", 200, {{"Content-Type", "application/pdf"}, {"Cache-Control", "private, NO-STORE"}},
         {{"Content-Type", "application/pdf"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"pdf with parameters", 200, {{"Content-Type", "application/pdf; x=1"}, {"Cache-Control", "max-age=5"}},
         {{"Content-Type", "application/pdf; x=1"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"csv empty cc", 200, {{"Content-Type", "text/csv; charset=utf-8"}, {"Cache-Control", ""}},
         {{"Content-Type", "text/csv; charset=utf-8"}, {"Cache-Control", ""}, {"X-Content-Type-Options", "nosniff"}}},
        {"image", 200, {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=600"}},
         {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=600"}, {"X-Content-Type-Options", "nosniff"}}},
        {"Image upper", 200, {{"Content-Type", "Image/png"}, {"Cache-Control", "max-age=600"}},
         {{"Content-Type", "Image/png"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"304 private", 304, {{"Content-Type", "application/json"}, {"Cache-Control", "Private, max-age=9"}},
         {{"Content-Type", "application/json"}, {"Cache-Control", "Private, max-age=9"},
          {"X-Content-Type-Options", "nosniff"}}},
        {"200 private json", 200, {{"Content-Type", "application/json"}, {"Cache-Control", "private"}},
         {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"bad bytes", 200, {{"Content-Type", "image/png\x80"}, {"Cache-Control", "max-age=1\x01"},
                            {"Content-Disposition", "inline\x7f"}, {"ETag", "\"a\x80\""}},
         {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"html", 200, {{"Content-Type", "text/html; charset=utf-8"}},
         {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"}, {"Content-Security-Policy", "sandbox; default-src 'none'"},
          {"Content-Disposition", "attachment"}}},
        {"svg inline", 200, {{"Content-Type", "image/SVG+xml"}, {"Content-Disposition", "inline"}},
         {{"Content-Type", "image/SVG+xml"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"},
          {"Content-Disposition", "inline"}, {"Content-Security-Policy", "sandbox; default-src 'none'"},
          {"Content-Disposition", "attachment"}}},
        {"js attachment", 200, {{"Content-Type", "application/javascript"}, {"Content-Disposition", "Attachment; filename=a.js"}},
         {{"Content-Type", "application/javascript"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"},
          {"Content-Disposition", "Attachment; filename=a.js"}, {"Content-Security-Policy", "sandbox; default-src 'none'"}}},
        {"print format", 200, {{"X-Print-Format", "escpos_80mm"}, {"ETag", "*"}},
         {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"X-Print-Format", "escpos_80mm"}}},
        {"print format of 12", 200, {{"X-Print-Format", "escpos_80mm1"}},
         {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"X-Print-Format", "escpos_80mm1"}}},
        {"print format 13", 200, {{"X-Print-Format", "escpos_80mm12"}}, {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
        {"print format capital", 200, {{"X-Print-Format", "Escpos"}}, {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}},
    };
    for (const auto& c : cases) {
        auto reply = relay_upstream_response(c.status, c.upstream, "body");
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.headers, c.expected) << c.what;
    }
    // HTTP gives these statuses no content, so bytes handed in with them are dropped. Other
    // statuses, errors included, keep their body.
    for (int status : {204, 205, 304}) EXPECT_EQ(relay_upstream_response(status, {}, "bytes").body, "") << status;
    EXPECT_EQ(relay_upstream_response(200, {}, "bytes").body, "bytes");
    EXPECT_EQ(relay_upstream_response(404, {}, "bytes").body, "bytes");
}

}  // namespace tk::server
