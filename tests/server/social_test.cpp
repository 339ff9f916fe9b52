/*
 * Tests browser sign-in from the first request to the stored session, with a fake upstream, a fake
 * browser and real loopback connections. A sign-in blocks its caller, so the tests run it on
 * another thread, wait for the URL it opens, read the port and state out of that URL and call the
 * listener back. The accepted code is then redeemed upstream and the tokens are stored. The app
 * holds one waiting sign-in at a time, in a slot guarded by a mutex; a callback, cancel, newer
 * sign-in or timeout ends the wait. The callback parser, result pages and redeem step are also
 * tested directly.
 */
#include "server/social.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "server/session.hpp"
#include "support/fake_upstream.hpp"
#include "support/loopback_client.hpp"
#include "support/test_app.hpp"

namespace tk::server {

namespace {

using nlohmann::json;
using test::FakeReply;
using namespace std::chrono_literals;

// The full answer of a successful redeem; the lifetime of 3600 is what the stored expiry is
// computed from.
constexpr const char* kRedeemAnswer =
    R"({"access_token":"acc","refresh_token":"ref","expires_in":3600,"user":{"id":"u1"},"created":true})";

std::string get_request(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Builds the exact bytes of a listener reply, so tests compare header order and line ends too.
// Content-Length counts bytes, not characters: the ó in the Spanish page for a foreign link adds
// two.
std::string raw(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

const std::string kNotFound = raw("404 Not Found", "");

// The query members of a sign-in URL, in order.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> members;
    auto parsed = base::Url::parse(url);
    // An unparsable URL or one without a query gives an empty view, and so an empty list. The view
    // points into parsed, which has to outlive the loop.
    std::string_view query = parsed && parsed->query ? std::string_view(*parsed->query) : std::string_view();
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // Splitting comes before decoding, so an escaped separator stays inside its value:
        // invite=a+b%26c becomes the single member "a b&c".
        members.emplace_back(base::form_decode(pair.substr(0, eq)), base::form_decode(pair.substr(eq + 1)));
        // The last member has no ampersand after it, so the rest is dropped and the loop ends. For
        // a=1&b=2 the first round finds the ampersand at 3 and removes 4 characters.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    }
    return members;
}

// Returns the first member of that name. A missing one gives an empty string, the same as a member
// with an empty value.
std::string member(const std::string& url, std::string_view name) {
    for (auto& [key, value] : query_of(url))
        if (key == name) return value;
    return {};
}

// The system browser of the tests: it records each URL it is asked to open; the test then plays the
// hosted page by calling the listener back.
class FakeBrowser {
public:
    // Called on the sign-in's thread while the test waits in url on its own, hence the lock and
    // the notification. The URL is recorded even when the answer is a refusal, so count covers
    // failed attempts as well.
    bool open(const std::string& url) {
        std::lock_guard guard(mutex_);
        urls_.push_back(url);
        changed_.notify_all();
        return !refusing_;
    }
    // The n-th URL opened (from 1), waited for (bounded).
    std::string url(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The predicate also covers a URL that was opened before the wait began. After ten seconds
        // the caller gets an empty string, so a sign-in that never opens the browser shows up as a
        // failed check instead of a hang.
        changed_.wait_for(lock, 10s, [&] { return urls_.size() >= n; });
        return urls_.size() >= n ? urls_[n - 1] : std::string();
    }
    std::size_t count() {
        std::lock_guard guard(mutex_);
        return urls_.size();
    }
    // Meant to be called before the sign-in starts; from then on open reports failure.
    void refuse() { refusing_ = true; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    bool refusing_ = false;
};

// A missing or non-numeric port gives 0, which the tests can tell from a real listener's port.
int port_of(const std::string& url) { return std::atoi(member(url, "port").c_str()); }
// Plays the hosted page's redirect, with the state taken from the URL so that it matches that
// sign-in. The code goes in unescaped, so pass only characters that need no escaping in a query.
std::string callback(const std::string& url, std::string_view code = "c0de") {
    return get_request("/callback?code=" + std::string(code) + "&state=" + member(url, "state"));
}

class SocialTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::TestApp::build();
        test_->use_upstream(fake_.base());
        // Replaces the opening of a real browser. The hook captures the fixture, which outlives
        // the requests because each test collects its reply before it ends.
        server().open_browser = [this](const std::string& url) { return browser_.open(url); };
        // The default is a successful redeem; a test that needs another outcome registers the same
        // route again.
        fake_.route("POST", "/auth/social/redeem", FakeReply::json(200, kRedeemAnswer));
    }
    Server& server() { return test_->server(); }
    // Runs the request on the calling thread and returns when it is answered. For a valid sign-in
    // that means after the whole wait, which is why start exists. A null language sends no header
    // and so gets Spanish.
    base::Response post(std::string path, std::string body, const char* language = nullptr) {
        base::Request request{"POST", "tk://localhost/api/desktop/" + path, {}, std::move(body)};
        if (language) request.headers.add("x-tk-language", language);
        return test_->request(std::move(request));
    }
    // The body is copied into the task, but the language stays a pointer and must outlive it, as a
    // string literal does. The future of std::async blocks in its destructor, so a test has to end
    // the sign-in by callback, cancel or timeout before dropping the future.
    std::future<base::Response> start(std::string body = R"({"provider":"google"})", const char* language = nullptr) {
        return std::async(std::launch::async, [this, body, language] { return post("social", body, language); });
    }
    // Tells whether a sign-in is still waiting. The slot is shared with the sign-in's thread, so
    // it is read under its own mutex.
    bool slot_empty() {
        std::lock_guard guard(server().social_waiter.mutex);
        return server().social_waiter.sender == nullptr;
    }

    // Declared before the app so that it is destroyed after it: the upstream's address stays
    // served for as long as the app exists.
    test::FakeUpstream fake_;
    std::unique_ptr<test::TestApp> test_;
    FakeBrowser browser_;
};

std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }

}  // namespace

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto a = pkce_random(), b = pkce_random();
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding. A
    // SHA-256 digest has the same length, so challenges are 43 long too.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(base::base64url_decode(a).value_or("").size(), 32u);
    EXPECT_NE(a, b);
}

// Feeds request heads straight to the parser, with no socket involved. A well-formed callback with
// the wrong state gets the 400 page; one that lacks a member, has a code over 100 characters or
// bytes that are not UTF-8, or uses another path or method gets a bare 404. A code is returned
// only together with the success page.
TEST(SocialCallback, AnswersEachRequestHead) {
    const std::string state = "S-1";
    const std::string success = raw("200 OK", social_result_page(false, true));
    const std::string foreign = raw("400 Bad Request", social_result_page(false, false));
    struct Case {
        std::string head;
        std::string reply;
        // Empty when the listener should go on waiting; otherwise the decoded code, so a%2Bb+c
        // arrives as "a+b c".
        std::optional<std::string> code;
    } cases[] = {
        {get_request("/callback?state=S-1&code=abc"), success, "abc"},
        {get_request("/callback?code=a%2Bb+c&state=S-1"), success, "a+b c"},
        {get_request("/callback?state=x&code=old&state=S-1&code=new"), success, "new"},  // the last members count
        {"GET /callback?state=S-1&code=abc", success, "abc"},  // what came before the peer closed
        {get_request("/callback?state=wrong&code=abc"), foreign, std::nullopt},
        {get_request("/callback?state=S-1&code=" + std::string(100, 'c')), success, std::string(100, 'c')},
        {get_request("/callback?state=S-1&code=" + std::string(101, 'c')), kNotFound, std::nullopt},
        {get_request("/callback?state=S-1"), kNotFound, std::nullopt},
        {get_request("/callback?code=abc"), kNotFound, std::nullopt},
        {get_request("/callback"), kNotFound, std::nullopt},
        {get_request("/favicon.ico"), kNotFound, std::nullopt},
        {get_request("/callback/?state=S-1&code=abc"), kNotFound, std::nullopt},
        {get_request("//callback?state=S-1&code=abc"), kNotFound, std::nullopt},
        {"POST /callback?state=S-1&code=abc HTTP/1.1\r\n\r\n", kNotFound, std::nullopt},
        {"get /callback?state=S-1&code=abc HTTP/1.1\r\n\r\n", kNotFound, std::nullopt},
        {"GET\r\n\r\n", kNotFound, std::nullopt},
        {"", kNotFound, std::nullopt},
        {"GET /callback?state=S-1&code=\xFF HTTP/1.1\r\n\r\n", kNotFound, std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = answer_social_callback(c.head, state, false);
        EXPECT_EQ(answer.reply, c.reply) << c.head;
        EXPECT_EQ(answer.code, c.code) << c.head;
    }
    EXPECT_EQ(answer_social_callback(get_request("/callback?state=S-1&code=abc"), state, true).reply,
              raw("200 OK", social_result_page(true, true)));
}

// The first argument selects English, the second success. The whole page is compared, so a change
// to its style or wording has to be made here as well.
TEST(SocialCallback, ResultPages) {
    const std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tandeko</title><style>body{font-family:system-ui,"
        "sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center;color:#18181b;"
        "background:#fafafa}p{font-size:18px}</style></head><body><p>";
    EXPECT_EQ(social_result_page(false, true), head + "Listo. Ya puedes volver a Tandeko.</p></body></html>");
    EXPECT_EQ(social_result_page(true, true), head + "Done. You can go back to Tandeko.</p></body></html>");
    EXPECT_EQ(social_result_page(false, false), head + "Este enlace no es de este inicio de sesión.</p></body></html>");
    EXPECT_EQ(social_result_page(true, false), head + "This link is not from this sign-in.</p></body></html>");
}

TEST_F(SocialTest, SignsInThroughTheBrowserAndStoresTheSession) {
    // Fixes the time from which the expiry is computed: 2,000,000 plus the answer's 3600 gives the
    // 2,003,600 expected below.
    base::PinnedNow now(2'000'000);
    auto reply = start();
    // Waiting for the URL comes first, because the port and the state are known only from it.
    auto url = browser_.url(1);
    auto page = test::loopback_exchange(port_of(url), callback(url));
    EXPECT_EQ(page, raw("200 OK", social_result_page(false, true)));
    auto answer = reply.get();
    EXPECT_EQ(answer.status, 200);
    // The caller learns who signed in and whether the account is new, but the tokens are not
    // passed on to it.
    EXPECT_EQ(answer.body, R"({"created":true,"user":{"id":"u1"}})");
    EXPECT_EQ(read_session(server().session), (Tokens{"acc", "ref", 2'003'600, true}));
    // The session is also written to the keychain, not just held in memory.
    EXPECT_TRUE(test_->keychain().get_password(test_->app().identifier(), kSessionAccount)->has_value());
    EXPECT_TRUE(slot_empty());

    // The code and the verifier of this sign-in's challenge were redeemed, without a token.
    auto redeem = fake_.received().back();
    EXPECT_EQ(redeem.target, "/auth/social/redeem");
    EXPECT_FALSE(redeem.headers.contains("Authorization"));
    auto body = json::parse(redeem.body);
    EXPECT_EQ(body["code"], "c0de");
    // Hashing the redeemed verifier has to give the challenge from the URL; that is what ties the
    // code to this sign-in.
    EXPECT_EQ(pkce_challenge(body["verifier"].get<std::string>()), member(url, "challenge"));
    // Comparing the whole body shows that it holds these two members and nothing else.
    EXPECT_EQ(redeem.body, json({{"code", "c0de"}, {"verifier", body["verifier"]}}).dump());

    // The main window came forward; the listener is gone.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test_->window("main")->calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(test_->window("main")->calls(), (std::vector<std::string>{"unminimize", "focus"}));
    EXPECT_EQ(test::loopback_exchange(port_of(url), callback(url)), "(refused)");
}

// An invite token is passed on only if it is a string of 1 to 200 characters. One of 201, an empty
// one or a number is left out, and the sign-in goes ahead without it.
TEST_F(SocialTest, TheSignInUrlCarriesItsParametersInOrder) {
    struct Case {
        std::string body;
        const char* language;
        std::vector<std::string> keys;
        std::string lang;
    } cases[] = {
        {R"({"provider":"google"})", nullptr, {"provider", "challenge", "state", "port", "lang"}, "es"},
        {R"({"provider":"apple","invite_token":"inv 1/2"})", "en", {"provider", "challenge", "state", "port", "lang", "invite"}, "en"},
        {R"({"provider":"apple","invite_token":")" + std::string(200, 'i') + R"("})", "es", {"provider", "challenge", "state", "port", "lang", "invite"}, "es"},
        {R"({"provider":"apple","invite_token":")" + std::string(201, 'i') + R"("})", "en", {"provider", "challenge", "state", "port", "lang"}, "en"},
        {R"({"provider":"apple","invite_token":""})", nullptr, {"provider", "challenge", "state", "port", "lang"}, "es"},
        {R"({"provider":"apple","invite_token":7})", nullptr, {"provider", "challenge", "state", "port", "lang"}, "es"},
    };
    // The fake browser keeps the URLs of earlier rounds, so each new sign-in is found under the
    // next number.
    std::size_t opened = 0;
    for (const auto& c : cases) {
        auto reply = start(c.body, c.language);
        auto url = browser_.url(++opened);
        // No callback is sent here, so the cancel is what lets the future finish. It goes out
        // after the URL has appeared, when there is a sign-in to end.
        EXPECT_EQ(post("social/cancel", "{}").status, 200);
        EXPECT_EQ(reply.get().status, 409);

        std::vector<std::string> keys;
        for (auto& [key, value] : query_of(url)) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << url;
        EXPECT_TRUE(url.starts_with(server().web_base + "/desktop/sign-in?provider=")) << url;
        EXPECT_EQ(member(url, "lang"), c.lang);
        EXPECT_EQ(member(url, "challenge").size(), 43u);
        EXPECT_EQ(member(url, "state").size(), 43u);
        EXPECT_GT(port_of(url), 0);
        // Six keys means that the invite is among them; its decoded value must equal the token in
        // the request body.
        if (c.keys.size() == 6) {
            EXPECT_EQ(member(url, "invite"), json::parse(c.body)["invite_token"].get<std::string>());
        }
    }
    // The exact form: form-encoded values, the listener's port in decimal.
    auto reply = start(R"({"provider":"google","invite_token":"a b&c"})", "en");
    auto url = browser_.url(++opened);
    (void)post("social/cancel", "{}");
    (void)reply.get();
    EXPECT_EQ(url, server().web_base + "/desktop/sign-in?provider=google&challenge=" + member(url, "challenge") +
                       "&state=" + member(url, "state") + "&port=" + std::to_string(port_of(url)) +
                       "&lang=en&invite=a+b%26c");
}

TEST_F(SocialTest, TheCancelRouteEndsTheWaitingSignIn) {
    for (const auto& [language, text] : {std::pair<const char*, const char*>{nullptr, "Se canceló el inicio de sesión."},
                                         {"en", "The sign-in was cancelled."}}) {
        auto reply = start(R"({"provider":"apple"})", language);
        // Both rounds share one browser: the Spanish sign-in opened the first URL, the English one
        // opens the second.
        auto url = browser_.url(language ? 2 : 1);
        auto cancel = post("social/cancel", "{}");
        EXPECT_EQ(cancel.status, 200);
        EXPECT_EQ(cancel.body, R"({"ok":true})");
        auto answer = reply.get();
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.body, error_body(text));
        EXPECT_EQ(test::loopback_exchange(port_of(url), callback(url)), "(refused)");  // the listener is closed
    }
    // With nothing waiting it answers the same.
    EXPECT_EQ(post("social/cancel", "{}").body, R"({"ok":true})");
    // A cancelled sign-in has no code to exchange, so the upstream must not have been asked.
    EXPECT_EQ(fake_.count("/auth/social/redeem"), 0u);
}

TEST_F(SocialTest, ASecondSignInCancelsTheFirst) {
    auto first = start();
    auto first_url = browser_.url(1);
    // Starting this one puts its waiter in the slot and thereby ends the first, which answers 409
    // just as after an explicit cancel.
    auto second = start(R"({"provider":"apple"})");
    auto second_url = browser_.url(2);
    auto first_answer = first.get();
    EXPECT_EQ(first_answer.status, 409);
    EXPECT_EQ(first_answer.body, error_body("Se canceló el inicio de sesión."));
    // New listener, new PKCE values; the first sign-in's end left the second's waiter in place.
    EXPECT_NE(port_of(first_url), port_of(second_url));
    EXPECT_NE(member(first_url, "state"), member(second_url, "state"));
    EXPECT_NE(member(first_url, "challenge"), member(second_url, "challenge"));
    // The ending sign-in may clear the slot only if its own waiter is still in it. Otherwise it
    // would remove the second one's, and a later cancel would find nothing to end.
    EXPECT_FALSE(slot_empty());
    // The first sign-in's state is foreign to the second.
    EXPECT_EQ(test::loopback_exchange(port_of(second_url), callback(first_url)), raw("400 Bad Request", social_result_page(false, false)));
    EXPECT_EQ(test::loopback_exchange(port_of(second_url), callback(second_url)), raw("200 OK", social_result_page(false, true)));
    EXPECT_EQ(second.get().status, 200);
}

TEST_F(SocialTest, TheListenerKeepsWaitingThroughForeignAndStrayRequests) {
    auto reply = start(R"({"provider":"google"})", "en");
    auto url = browser_.url(1);
    int port = port_of(url);
    EXPECT_EQ(test::loopback_exchange(port, get_request("/favicon.ico")), kNotFound);
    // Dropping the first 4 characters removes "GET " and leaves a callback that is right in all
    // but its method.
    EXPECT_EQ(test::loopback_exchange(port, "POST " + callback(url).substr(4)), kNotFound);
    // The state is correct here; the code of 101 characters alone makes it a stray request, and
    // the wait goes on.
    EXPECT_EQ(test::loopback_exchange(port, callback(url, std::string(101, 'x'))), kNotFound);
    EXPECT_EQ(test::loopback_exchange(port, get_request("/callback?state=forged&code=c0de")), raw("400 Bad Request", social_result_page(true, false)));
    // Checked before the real callback, so none of the four requests above can have led to a
    // redeem.
    EXPECT_EQ(fake_.count("/auth/social/redeem"), 0u);
    EXPECT_EQ(test::loopback_exchange(port, callback(url)), raw("200 OK", social_result_page(true, true)));
    EXPECT_EQ(reply.get().status, 200);
}

TEST_F(SocialTest, AnIdleConnectionDoesNotHoldUpTheCallback) {
    auto reply = start();
    auto url = browser_.url(1);
    // This connection sends nothing at all, while the next one stops inside its head. A listener
    // that read one connection at a time would be stuck on either.
    int idle = test::connect_loopback(port_of(url));
    ASSERT_GE(idle, 0);
    int half = test::connect_loopback(port_of(url));
    (void)::send(half, "GET /callback?state=", 20, MSG_NOSIGNAL);  // a head that never completes
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::loopback_exchange(port_of(url), callback(url)), raw("200 OK", social_result_page(false, true)));
    EXPECT_EQ(reply.get().status, 200);
    // Well inside the idle connections' read deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // They are closed with the listener, unanswered.
    EXPECT_EQ(test::read_to_end(idle), "");
    EXPECT_EQ(test::read_to_end(half), "");
}

TEST_F(SocialTest, TheListenerIsClosedWhileTheCodeIsRedeemed) {
    // Holding the redeem open gives the test a period in which the callback has been answered but
    // the sign-in is not finished.
    fake_.route("POST", "/auth/social/redeem", FakeReply::of(FakeReply::Action::stall));
    auto reply = start();
    auto url = browser_.url(1);
    EXPECT_EQ(test::loopback_exchange(port_of(url), callback(url)), raw("200 OK", social_result_page(false, true)));
    ASSERT_TRUE(fake_.wait_for(1));  // the redeem request is held by the upstream
    int late = test::connect_loopback(port_of(url));
    EXPECT_LT(late, 0) << "the port still takes connections";
    if (late >= 0) ::close(late);
    // The sign-in is still waiting for the upstream, so the release has to come before its reply
    // is collected. The result is 503, the status also given when the upstream refuses
    // connections.
    fake_.release_stalled();
    EXPECT_EQ(reply.get().status, 503);
}

TEST_F(SocialTest, SilentConnectionsAtTheLimitMakeWayForTheCallback) {
    // Their read deadline would outlast the test: only their eviction lets the callback in.
    SocialOptions options;
    // Declared before the future and captured by reference, so the options are still there when
    // the future's destructor waits for the task.
    options.read_deadline = std::chrono::hours(1);
    auto reply = std::async(std::launch::async, [&] {
        // Called directly instead of through the route, because a request has no way to pass
        // options.
        return start_social_sign_in(server(), R"({"provider":"google"})", std::nullopt, {}, options);
    });
    auto url = browser_.url(1);
    int port = port_of(url);
    // The oldest connection has sent part of a head; the 31 after it have sent nothing.
    int talking = test::connect_loopback(port);
    ASSERT_GE(talking, 0);
    (void)::send(talking, "GET /favicon.ico", 16, MSG_NOSIGNAL);
    std::vector<int> silent;
    // With the talking connection this makes 32, the number the listener holds before it has to
    // evict one.
    for (int i = 0; i < 31; ++i) silent.push_back(test::connect_loopback(port));
    // Checking the smallest descriptor checks them all: a single failed connect would leave the
    // listener below its limit, and no eviction would happen.
    ASSERT_GE(*std::min_element(silent.begin(), silent.end()), 0);

    // A 33rd is read at once; the oldest silent one was closed for it, unanswered.
    EXPECT_EQ(test::loopback_exchange(port, get_request("/callback?state=forged&code=c0de")),
              raw("400 Bad Request", social_result_page(false, false)));
    // Age alone does not decide. The talking connection is older, but it has sent bytes, so the
    // first silent one is the one that goes.
    EXPECT_EQ(test::read_to_end(silent.front()), "");
    // The one that had spoken is still served.
    std::string rest = " HTTP/1.1\r\n\r\n";
    (void)::send(talking, rest.data(), rest.size(), MSG_NOSIGNAL);
    // Completing the head now gets the ordinary 404 for its path, which shows that the connection
    // survived the eviction.
    EXPECT_EQ(test::read_to_end(talking), kNotFound);
    EXPECT_EQ(test::loopback_exchange(port, callback(url)), raw("200 OK", social_result_page(false, true)));
    // A callback that never got in must not hold the test for the hour: the sign-in is cancelled then.
    if (reply.wait_for(10s) != std::future_status::ready) set_social_waiter(server().social_waiter, nullptr);
    EXPECT_EQ(reply.get().status, 200);
    // Starts at 1 because the evicted one has been read already. The other 30 are closed
    // unanswered when the sign-in ends.
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_EQ(test::read_to_end(silent[i]), "");
}

TEST_F(SocialTest, AConnectionThatSaysNothingIsAnsweredAtItsReadDeadline) {
    SocialOptions options;
    // Short enough to pass in real time, while the sign-in's own timeout stays far away.
    options.read_deadline = 50ms;
    auto reply = std::async(std::launch::async, [&] {
        return start_social_sign_in(server(), R"({"provider":"google"})", std::nullopt, {}, options);
    });
    auto url = browser_.url(1);
    int idle = test::connect_loopback(port_of(url));
    // Reaching the deadline counts as the end of the head, so an empty one is answered with 404.
    // That differs from eviction or the listener's closing, where nothing is sent.
    EXPECT_EQ(test::read_to_end(idle), kNotFound);
    // A head cut short by the deadline is read as far as it came.
    int slow = test::connect_loopback(port_of(url));
    // Holds the complete code and state but neither the protocol version nor the blank line, so
    // only the deadline can end this head.
    std::string partial = "GET /callback?code=c0de&state=" + member(url, "state");
    (void)::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
    EXPECT_EQ(test::read_to_end(slow), raw("200 OK", social_result_page(false, true)));
    EXPECT_EQ(reply.get().status, 200);
}

TEST_F(SocialTest, TimesOutAfterThreeHundredSeconds) {
    runtime::ManualClock clock;
    SocialOptions options;
    options.clock = &clock;
    auto reply = std::async(std::launch::async, [&] {
        return start_social_sign_in(server(), R"({"provider":"google"})", Language::en, {}, options);
    });
    auto url = browser_.url(1);
    // The sign-in must already be sleeping on the manual clock; moving time earlier would not
    // count against its wait.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(299s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // One second short of the limit it must still be waiting. The 50 ms are real time, giving a
    // sign-in that ended too early the chance to show it.
    EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
    // Brings the total to 299 + 1 = 300 seconds, the exact moment at which the wait ends.
    clock.advance(1s);
    auto answer = reply.get();
    EXPECT_EQ(answer.status, 408);
    EXPECT_EQ(answer.body, error_body("The sign-in took too long. Try again."));
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(test::loopback_exchange(port_of(url), callback(url)), "(refused)");
}

TEST_F(SocialTest, RefusedBodiesAndARefusingBrowser) {
    // Not JSON, not an object, or a provider that is missing, of the wrong type or unknown: all
    // are refused alike. Names are case-sensitive, so "Apple" is not "apple".
    for (const char* body : {"", "not json", "[]", R"({"provider":"facebook"})", R"({"provider":"Apple"})",
                             R"({"provider":1})", R"({"invite_token":"x"})"}) {
        auto answer = post("social", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, error_body("Solicitud rechazada.")) << body;
    }
    browser_.refuse();
    // Can be called without a second thread, since a browser that fails to open ends the sign-in
    // at once.
    auto answer = post("social", R"({"provider":"google"})", "en");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, error_body("The browser could not be opened."));
    EXPECT_TRUE(slot_empty());
    // A foreign origin never reaches the sign-in.
    base::Request request{"POST", "tk://localhost/api/desktop/social", {{"Origin", "https://evil.example"}},
                          R"({"provider":"google"})"};
    EXPECT_EQ(test_->request(std::move(request)).status, 403);
    // The one URL comes from the refusing browser; neither the bad bodies nor the foreign origin
    // got as far as opening one.
    EXPECT_EQ(browser_.count(), 1u);
}

// A success needs non-empty tokens, whatever else is in the answer; without them a 2xx becomes
// 502. A created that is not a boolean counts as false, and a missing user becomes null. Failures
// keep the upstream's status. Its error text is passed on unchanged if it is a string, even in
// another language than the one asked for; otherwise the generic text is used.
TEST_F(SocialTest, RedeemOutcomes) {
    struct Case {
        FakeReply reply;
        const char* language;
        int status;
        std::string body;
        bool stored;
    } cases[] = {
        {FakeReply::json(200, R"({"access_token":"a","refresh_token":"r"})"), nullptr, 200, R"({"created":false,"user":null})", true},
        {FakeReply::json(200, R"({"access_token":"a","refresh_token":"r","created":"yes","user":[1]})"), nullptr, 200,
         R"({"created":false,"user":[1]})", true},
        {FakeReply::json(200, R"({"access_token":"","refresh_token":"r"})"), "en", 502, error_body("Server error."), false},
        {FakeReply::json(201, R"({"user":{}})"), nullptr, 502, error_body("Error del servidor."), false},
        {FakeReply::json(200, "not json"), nullptr, 502, error_body("Error del servidor."), false},
        {FakeReply::json(401, R"({"error":"Código vencido."})"), "en", 401, error_body("Código vencido."), false},
        {FakeReply::json(422, R"({"error":5})"), "en", 422, error_body("Server error."), false},
        {FakeReply::json(500, "<html>"), nullptr, 500, error_body("Error del servidor."), false},
    };
    for (const auto& c : cases) {
        // Each case starts signed out, so a session found afterwards was stored by that case and
        // not by an earlier one.
        clear_session(server().session);
        fake_.route("POST", "/auth/social/redeem", c.reply);
        RequestLanguage language = c.language ? parse_language_code(c.language) : std::nullopt;
        // The code and verifier are placeholders: the fake answers by route alone, and no browser
        // or listener takes part.
        auto answer = redeem_social_code(server(), "code", "verifier", language);
        EXPECT_EQ(answer.status, c.status) << c.reply.body;
        EXPECT_EQ(answer.body, c.body) << c.reply.body;
        EXPECT_EQ(is_signed_in(server().session), c.stored) << c.reply.body;
        auto seen = fake_.received().back();
        // The language goes upstream only when the request named one; otherwise no header is sent,
        // though the reply texts are Spanish.
        if (c.language) EXPECT_EQ(seen.headers.get("Accept-Language"), c.language);
        else EXPECT_FALSE(seen.headers.contains("Accept-Language"));
    }
    // Here no HTTP answer arrives at all, which gives 503 with its own text and not the 502 of an
    // unusable answer.
    fake_.set_refusing(true);
    auto answer = redeem_social_code(server(), "code", "verifier", Language::en);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, error_body("Could not reach the server."));
}

}  // namespace tk::server
