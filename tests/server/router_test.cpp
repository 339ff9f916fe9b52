/*
 * Drives requests through a complete test app and checks which status and body come back, then
 * tests the two URI-splitting helpers on their own. The fixture builds a new app per test, make
 * forms a request, and send hands it over and returns the reply synchronously. The origin check
 * runs before route lookup, so a refused write gives 403 while an accepted one goes on to its
 * route or to 404. The tests use that difference to see how far a request got.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include "server/session.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"

namespace tk::server {

namespace {

// The path is glued straight onto the authority, so it must begin with a slash; it may carry a
// query. The body stays empty.
base::Request make(std::string method, std::string path, base::Headers headers = {}) {
    return base::Request{std::move(method), "tk://localhost" + path, std::move(headers), {}};
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override { test_ = test::TestApp::build(); }
    base::Response send(base::Request request) { return test_->request(std::move(request)); }
    std::unique_ptr<test::TestApp> test_;
};

// Both bodies are the Spanish texts, which a request gets when no header asks for another
// language.
const char* const kRefused = "{\"error\":\"Solicitud rechazada.\"}";
const char* const kNotFound = "{\"error\":\"No encontrado.\"}";

}  // namespace

// The comparison is exact: a change of case, a trailing slash or one extra byte turns an accepted
// origin into a refused one.
TEST_F(RouterTest, OriginCheckOfApiWrites) {
    struct Case {
        std::optional<std::string> origin;
        int status;
    } cases[] = {
        {std::nullopt, 404},  // passes the check; the route does not exist for POST
        {"null", 404},
        {"tk://localhost", 404},
        {"http://tk.localhost", 404},
        {"TK://LOCALHOST", 403},
        {"Null", 403},
        {"", 403},
        {"https://evil.example", 403},
        {"tk://localhost/", 403},
        {"tk://localhost\x80", 403},
        {"tk://localhost\t", 403},
    };
    for (const auto& c : cases) {
        base::Headers headers;
        // A missing header and an empty one are different cases: the first passes with 404, the
        // second is refused with 403.
        if (c.origin) headers.add("Origin", *c.origin);
        auto reply = send(make("POST", "/api/desktop/session", headers));
        EXPECT_EQ(reply.status, c.status) << (c.origin ? *c.origin : "(none)");
        EXPECT_EQ(reply.body, c.status == 403 ? kRefused : kNotFound);
    }
}

// The relay and the sign-in routes are guarded like the desktop ones: a write from another origin never
// reaches the service nor signs the user out.
TEST_F(RouterTest, OriginCheckGuardsRelayedAndSignInWrites) {
    test::FakeUpstream fake;
    fake.on([](const test::ReceivedRequest&) { return test::FakeReply::json(200, R"({"ok":true})"); });
    test_->use_upstream(fake.base());
    for (const char* path : {"/api/backend/companies/7/invoices", "/api/auth/logout"}) {
        // The fake keeps counting across both paths, so the checks are relative: 0 before the
        // first path, 1 before the second, since only the accepted write of each path arrives.
        const auto seen = fake.received().size();
        for (const char* origin : {"https://evil.example", "TK://LOCALHOST", "Tk://localhost", ""}) {
            SCOPED_TRACE(std::string(path) + " from '" + origin + "'");
            // Signing in again for each origin gives the check below a live session to lose,
            // whatever the previous round did.
            store_tokens(test_->server().session, {"h.e30.sig", "r1", 4'000'000'000, true});
            auto reply = send(make("POST", path, {{"Origin", origin}}));
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.body, kRefused);
            EXPECT_EQ(fake.received().size(), seen);
            EXPECT_TRUE(is_signed_in(test_->server().session));
        }
        // The program's own origin passes to the route.
        auto reply = send(make("POST", path, {{"Origin", "tk://localhost"}}));
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(fake.received().size(), seen + 1) << path;
    }
}

TEST_F(RouterTest, RefusalSpeaksEnglishWhenAsked) {
    auto reply = send(make("PUT", "/api/desktop/session", {{"Origin", "https://x"}, {"x-tk-language", "en"}}));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"error":"Request refused."})");
}

TEST_F(RouterTest, GetAndHeadAreNeverRefusedForTheirOrigin) {
    auto reply = send(make("GET", "/api/desktop/session", {{"Origin", "https://evil.example"}}));
    EXPECT_EQ(reply.status, 200);
    // The path does not exist, so 404 shows that the request went past the origin check to the
    // route lookup.
    reply = send(make("HEAD", "/api/desktop/nothing", {{"Origin", "https://evil.example"}}));
    EXPECT_EQ(reply.status, 404);
}

TEST_F(RouterTest, SessionRouteAnswersSignedOut) {
    auto reply = send(make("GET", "/api/desktop/session"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"signed_in":false})");
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(reply.headers.get("Cache-Control"), "no-store");
}

// Routes match on exact method and path. HEAD is not served by the GET route, a trailing slash
// makes another path, and case counts.
TEST_F(RouterTest, UnknownRoutesOtherMethodsAndHeadAre404) {
    struct Case {
        const char* method;
        const char* path;
    } cases[] = {
        {"POST", "/api/desktop/session"},   {"HEAD", "/api/desktop/session"},
        {"DELETE", "/api/desktop/printers"}, {"GET", "/api/desktop/e2e/fake-printer"},
        {"POST", "/api/desktop/printers"},   {"GET", "/api/desktop/printers/"},
        {"GET", "/api/"},                    {"GET", "/api/desktop/session/"},
        {"GET", "/api/Desktop/session"},     {"GET", "/api/nothing"},
    };
    for (const auto& c : cases) {
        auto reply = send(make(c.method, c.path));
        EXPECT_EQ(reply.status, 404) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, kNotFound) << c.method << " " << c.path;
    }
    // With no x-tk-language header, Accept-Language decides, and the regional form en-US is enough
    // for English.
    auto english = send(make("GET", "/api/none", {{"Accept-Language", "en-US"}}));
    EXPECT_EQ(english.body, R"({"error":"Not found."})");
}

TEST_F(RouterTest, QueryDoesNotChangeTheRoute) {
    auto reply = send(make("GET", "/api/desktop/session?x=1"));
    EXPECT_EQ(reply.status, 200);
}

TEST(UriParts, PathAndQuery) {
    EXPECT_EQ(uri_path("tk://localhost"), "/");
    EXPECT_EQ(uri_path("tk://localhost?a=1"), "/");
    EXPECT_EQ(uri_path("tk://localhost/api/x?y#z"), "/api/x");
    EXPECT_EQ(uri_query("tk://localhost/api/x?y=1&z#f"), "y=1&z");
    // A question mark after the hash belongs to the fragment, so there is no query at all. The
    // next line differs: a bare question mark gives a query that is present but empty.
    EXPECT_FALSE(uri_query("tk://localhost/api/x#f?no"));
    EXPECT_EQ(uri_query("tk://localhost/api/x?"), "");
    // Without a scheme, a "://" in the query is part of the query.
    EXPECT_EQ(uri_path("/api/backend/x?next=https://h/p"), "/api/backend/x");
    EXPECT_EQ(uri_query("/api/backend/x?next=https://h/p"), "next=https://h/p");
    EXPECT_EQ(uri_path("tk://localhost/api/backend/x?next=https://h/p"), "/api/backend/x");
}

}  // namespace tk::server
