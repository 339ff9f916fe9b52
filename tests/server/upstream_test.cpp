/*
 * Checks the upstream client against local HTTPS fakes: a test sets the fake's replies, sends
 * requests and compares both the answer and what the fake recorded. A send ends either in an
 * error, when there is no usable answer, or in a response whose flags tell whether its body
 * arrived whole, and the tests pin down which of the two a caller gets for redirects, proxies,
 * broken connections and size limits. Where connection reuse matters, one client is kept for
 * several calls and the fake's count of accepted connections is the evidence. The last test needs
 * no network, since choosing a proxy only works on strings.
 */
#include "server/upstream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/connect_proxy.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_tls.hpp"

namespace tk::server {

namespace {

using test::FakeReply;
using test::FakeUpstream;

// Leaves the method and the timeouts at the defaults of UpstreamRequest; the fakes' "GET" routes
// answer it.
UpstreamRequest get(std::string url) {
    UpstreamRequest request;
    request.url = std::move(url);
    return request;
}

// The flag tells the client that the body itself is a secret, which changes how it treats
// redirects. A test that wants the ordinary behaviour clears the flag on the result.
UpstreamRequest post_secret(std::string url) {
    UpstreamRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.add("Content-Type", "application/json");
    request.body = R"({"refresh_token":"r-secret"})";
    request.secret_body = true;
    return request;
}

std::shared_ptr<UpstreamClient> client_through(const test::ConnectProxy& proxy) {
    auto options = test::test_client_options();
    // The callback keeps its own copy of the proxy's address and gives it for whatever URL is
    // asked about.
    options.proxy = [url = proxy.url()](const std::string&) { return url; };
    return *UpstreamClient::create(options);
}

// Calls from that many threads at once, each a number of times; each answer must name its own request
// (the fake echoes the target). Gives the count of calls that failed or got another call's answer.
int wrong_answers_from_threads(const UpstreamClient& client, const FakeUpstream& fake, int threads, int calls) {
    std::atomic<int> wrong = 0;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                // Thread 3 on call 7 asks for /t3?i=7 and must get that text back in quotes, so no
                // two calls share a right answer. The fake has to be set to echo the target in
                // quotes before this runs.
                std::string target = "/t" + std::to_string(t) + "?i=" + std::to_string(i);
                auto answer = client.send(get(fake.base() + target));
                if (!answer || answer->body != "\"" + target + "\"") ++wrong;
            }
        });
    // The threads use this function's locals by reference, so all must end before the count is
    // read and the locals go.
    for (auto& thread : running) thread.join();
    return wrong;
}

}  // namespace

TEST(UpstreamClient, SendsTheProgramsDefaults) {
    FakeUpstream fake;
    // The route is given without a query and still serves "/me?x=1", while the recorded target
    // keeps the query.
    fake.route("GET", "/me", FakeReply::json(200, R"({"id":"1"})"));
    auto answer = test::test_client()->send(get(fake.base() + "/me?x=1"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"id":"1"})");
    EXPECT_EQ(answer->headers.get("content-type"), "application/json");
    EXPECT_TRUE(answer->body_complete);
    auto seen = fake.received().at(0);
    EXPECT_EQ(seen.target, "/me?x=1");
    EXPECT_EQ(seen.headers.get("User-Agent"), "TandekoDesktop/1.7.0");
    EXPECT_EQ(seen.headers.get("Accept"), "*/*");
    // Without this header the service is not asked to compress, so the body needs no decoding.
    EXPECT_FALSE(seen.headers.contains("Accept-Encoding"));
}

TEST(UpstreamClient, MethodsBodiesAndHeaders) {
    FakeUpstream fake;
    fake.on([](const test::ReceivedRequest&) { return FakeReply::json(200, "{}"); });
    auto client = test::test_client();
    struct Case {
        const char* method;
        const char* body;
        base::Headers headers;
        // nullopt means the header must be absent, while "" means it must arrive with an empty
        // value.
        std::optional<std::string> content_type_seen;
        // What reached the fake, not what was given: the GET and HEAD rows pass a body that must
        // not be sent.
        const char* body_seen;
    } cases[] = {
        {"POST", R"({"a":1})", {{"Content-Type", "application/json"}}, "application/json", R"({"a":1})"},
        {"POST", "raw", {}, std::nullopt, "raw"},  // curl adds no form type of its own
        {"PUT", "x", {{"Content-Type", ""}}, "", "x"},
        {"DELETE", "", {}, std::nullopt, ""},
        {"PATCH", "p", {{"X-Other", "v"}}, std::nullopt, "p"},
        {"GET", "ignored", {}, std::nullopt, ""},
        {"HEAD", "ignored", {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        UpstreamRequest request{c.method, fake.base() + "/companies", c.headers, c.body, std::nullopt};
        // The count before the call is the index of the request this call adds.
        auto before = fake.received().size();
        auto answer = client->send(request);
        ASSERT_TRUE(answer) << c.method << ": " << answer.error().message;
        auto seen = fake.received().at(before);
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body_seen) << c.method;
        auto type = seen.headers.get("Content-Type");
        EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.content_type_seen) << c.method;
        // curl can add "Expect: 100-continue" to an upload by itself and then wait for the
        // service's go-ahead.
        EXPECT_FALSE(seen.headers.contains("Expect")) << c.method;
        // The PUT row matters here: curl drops a header given as a name with nothing after the
        // colon, yet an empty Content-Type has to arrive.
        for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.headers.get(name), value) << c.method;
    }
}

TEST(UpstreamClient, RedirectsStayOnHttpsAndKeepTheTokenAtHome) {
    FakeUpstream home, other;
    // Differs from home in both host name and port, so it counts as a foreign place although both
    // fakes run on this machine.
    FakeReply to_other{302, {{"Location", "https://localhost:" + std::to_string(other.port()) + "/landing"}}, "", {}};
    FakeReply to_same{301, {{"Location", "/moved"}}, "", {}};
    FakeReply to_http{302, {{"Location", "http://127.0.0.1:" + std::to_string(other.port()) + "/plain"}}, "", {}};
    home.route("GET", "/away", to_other);
    home.route("GET", "/here", to_same);
    home.route("GET", "/plain", to_http);
    home.route("GET", "/moved", FakeReply::json(200, R"({"moved":true})"));
    other.route("GET", "/landing", FakeReply::json(200, R"({"landed":true})"));
    auto client = test::test_client();
    auto with_token = [](std::string url) {
        auto request = get(std::move(url));
        request.headers.add("Authorization", "Bearer secret");
        return request;
    };

    auto away = client->send(with_token(home.base() + "/away"));
    ASSERT_TRUE(away) << away.error().message;
    EXPECT_EQ(away->status, 200);
    EXPECT_EQ(away->body, R"({"landed":true})");
    // The headers are those of the last answer only; nothing of the 302 is mixed in.
    EXPECT_FALSE(away->headers.contains("Location"));
    ASSERT_EQ(other.received().size(), 1u);
    // The token was meant for home, so it is left out once the redirect leads elsewhere. The
    // redirect to /moved below stays on home and keeps it.
    EXPECT_FALSE(other.received()[0].headers.contains("Authorization"));

    auto here = client->send(with_token(home.base() + "/here"));
    ASSERT_TRUE(here);
    EXPECT_EQ(here->body, R"({"moved":true})");
    EXPECT_EQ(home.received().back().headers.get("Authorization"), "Bearer secret");

    // The step down to plain http fails the call instead of handing back the 302, and the count
    // below shows that no further request was recorded at the target.
    EXPECT_FALSE(client->send(with_token(home.base() + "/plain")));
    EXPECT_EQ(other.received().size(), 1u);

    // A redirect whose target cannot be reached is a failure without an answer, not the 3xx.
    other.set_refusing(true);
    EXPECT_FALSE(client->send(with_token(home.base() + "/away")));
    // So is a loop that goes past 10 redirects.
    home.route("GET", "/loop", FakeReply{302, {{"Location", "/loop"}}, "", {}});
    EXPECT_FALSE(client->send(get(home.base() + "/loop")));
    // One first request and ten followed redirects make 11; the redirect in the eleventh reply is
    // the one not followed.
    EXPECT_EQ(home.count("/loop"), 11u);
    // A 3xx without a place to go is itself the answer.
    home.route("GET", "/nowhere", FakeReply{302, {}, "moved", {}});
    auto nowhere = client->send(get(home.base() + "/nowhere"));
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->status, 302);
}

TEST(UpstreamClient, AFollowedRedirectOfAnyCodeIsNotTheAnswer) {
    FakeUpstream home, other;
    other.route("GET", "/landing", FakeReply::json(200, R"({"landed":true})"));
    auto client = test::test_client();
    // Includes codes such as 300, 304 and 305 that are easily forgotten as redirects: with a
    // Location they are followed as well.
    for (int code : {300, 301, 302, 303, 304, 305, 307, 308}) {
        // Setting the route again replaces the reply of the previous code, so one path serves the
        // whole loop.
        home.route("GET", "/go", FakeReply{code, {{"Location", other.base() + "/landing"}}, "", {}});
        auto landed = client->send(get(home.base() + "/go"));
        ASSERT_TRUE(landed) << code << ": " << landed.error().message;
        EXPECT_EQ(landed->status, 200) << code;
        EXPECT_EQ(landed->body, R"({"landed":true})") << code;
    }
    // With the target out of reach, the 3xx already received must not surface as the answer,
    // whichever code it was.
    other.set_refusing(true);
    for (int code : {300, 301, 302, 303, 304, 305, 307, 308}) {
        home.route("GET", "/go", FakeReply{code, {{"Location", other.base() + "/landing"}}, "", {}});
        auto answer = client->send(get(home.base() + "/go"));
        EXPECT_FALSE(answer) << code << " gave status " << (answer ? answer->status : 0);
    }
}

TEST(UpstreamClient, ASecretBodyIsNeverSentToAnotherHostOrPort) {
    FakeUpstream home, other;
    // Both fakes serve the same path with different bodies, so an answer tells which of them was
    // reached.
    home.route("POST", "/landing", FakeReply::json(200, R"({"home":true})"));
    other.route("POST", "/landing", FakeReply::json(200, R"({"other":true})"));
    std::string other_port = std::to_string(other.port());
    std::string home_port = std::to_string(home.port());
    auto client = test::test_client();
    struct Case {
        int code;
        std::string location;
        bool followed;
    } cases[] = {
        {307, "https://127.0.0.1:" + other_port + "/landing", false},   // another port
        {308, "https://localhost:" + home_port + "/landing", false},    // another host name
        {302, "https://localhost:" + other_port + "/landing", false},
        {307, "/landing", true},                                        // the same host and port
        {308, "https://127.0.0.1:" + home_port + "/landing", true},
    };
    for (const auto& c : cases) {
        home.route("POST", "/refresh", FakeReply{c.code, {{"Location", c.location}}, "", {}});
        auto before = home.count("/landing");
        auto answer = client->send(post_secret(home.base() + "/refresh"));
        EXPECT_EQ(answer.has_value(), c.followed) << c.code << " " << c.location;
        if (answer) {
            EXPECT_EQ(answer->body, R"({"home":true})") << c.location;
        }
        EXPECT_EQ(home.count("/landing"), before + (c.followed ? 1 : 0)) << c.location;
    }
    // Covers all rows together: the other fake has not been asked for this path even once.
    EXPECT_EQ(other.count("/landing"), 0u);
    // The last row is a followed one, so home's latest request is the redirected POST, and its
    // body must have survived the redirect.
    if (home.count("/landing") > 0) {
        EXPECT_EQ(home.received().back().body, R"({"refresh_token":"r-secret"})");
    }

    // Without a secret the body follows a 307 as before.
    auto plain = post_secret(home.base() + "/refresh");
    // The same request to the same foreign target now goes through, which shows that the flag made
    // the difference above.
    plain.secret_body = false;
    home.route("POST", "/refresh", FakeReply{307, {{"Location", other.base() + "/landing"}}, "", {}});
    auto answer = client->send(plain);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, R"({"other":true})");
}

TEST(UpstreamClient, BehindAProxyOnlyTheServiceAnswers) {
    FakeUpstream fake;
    fake.route("GET", "/me", FakeReply::json(200, R"({"id":"1"})"));
    // The fake takes this request and gives no reply, so the tunnel works and the service behind
    // it fails.
    fake.route("GET", "/drop", FakeReply::of(FakeReply::Action::drop));
    using Mode = test::ConnectProxy::Mode;
    struct Case {
        const char* what;
        Mode mode;
        const char* path;
        bool answered;
    } cases[] = {
        {"through the tunnel", Mode::tunnel, "/me", true},
        {"a refused tunnel", Mode::refuse, "/me", false},
        {"a tunnel that closes", Mode::close_tunnel, "/me", false},
        {"a request dropped in the tunnel", Mode::tunnel, "/drop", false},
    };
    for (const auto& c : cases) {
        // A new proxy for each row, so targets() holds only what this row asked for.
        test::ConnectProxy proxy(c.mode);
        auto answer = client_through(proxy)->send(get(fake.base() + c.path));
        // The proxy answers the CONNECT with a status of its own. That must not pass for the
        // service's answer when the tunnel is refused or breaks off.
        EXPECT_EQ(answer.has_value(), c.answered) << c.what << " gave status " << (answer ? answer->status : 0);
        if (answer) {
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->body, R"({"id":"1"})");
            EXPECT_TRUE(answer->body_complete);
        }
        // Exactly one entry also for the failing rows: the client asked for one tunnel and did not
        // try again.
        EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(fake.port())}) << c.what;
    }
}

TEST(UpstreamClient, KeepsConnectionsAliveAndServesCallsFromManyThreads) {
    FakeUpstream fake;
    fake.on([](const test::ReceivedRequest& request) { return FakeReply::json(200, "\"" + request.target + "\""); });
    auto client = test::test_client();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->send(get(fake.base() + "/one")));
    // Five calls one after the other share a single connection.
    EXPECT_EQ(fake.connections_accepted(), 1u);

    // Each answer is the one of its own request, whatever runs beside it.
    constexpr int kThreads = 8, kCalls = 25;
    EXPECT_EQ(wrong_answers_from_threads(*client, fake, kThreads, kCalls), 0);
    // 5 + 8 * 25 = 205 requests, so no call was silently sent twice.
    EXPECT_EQ(fake.received().size(), 5u + kThreads * kCalls);
    // Connections are reused: far fewer than one per call.
    EXPECT_LE(fake.connections_accepted(), 1u + kThreads * 2);
}

TEST(UpstreamClient, NewTlsConnectionsOnManyThreadsAtOnce) {
    // Every answer closes its connection, so each call makes a TLS handshake of its own while others run.
    FakeUpstream fake;
    fake.on([](const test::ReceivedRequest& request) {
        auto reply = FakeReply::json(200, "\"" + request.target + "\"");
        // Rules out reuse, so connections and calls must match exactly below: 8 * 12 = 96.
        reply.headers.add("Connection", "close");
        return reply;
    });
    auto client = test::test_client();
    constexpr int kThreads = 8, kCalls = 12;
    EXPECT_EQ(wrong_answers_from_threads(*client, fake, kThreads, kCalls), 0);
    EXPECT_EQ(fake.connections_accepted(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(UpstreamClient, AConnectionWithBytesLeftAfterItsAnswerIsNotReused) {
    FakeUpstream fake;
    fake.on([](const test::ReceivedRequest& request) {
        auto reply = FakeReply::json(200, "\"" + request.target + "\"");
        // Only this target is answered twice; the request after it gets a normal reply.
        if (request.target == "/twice") reply.action = FakeReply::Action::answer_twice;
        return reply;
    });
    auto client = test::test_client();
    ASSERT_EQ(client->send(get(fake.base() + "/twice"))->body, "\"/twice\"");
    // Waits until the fake has sent the second copy. Without this the next call could start before
    // the extra bytes exist, and the test would pass without testing anything.
    ASSERT_TRUE(fake.wait_answered_twice(1));
    // The second copy of that answer is not the next call's answer.
    auto next = client->send(get(fake.base() + "/next"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "\"/next\"");
    EXPECT_EQ(fake.count("/next"), 1u);
    // One connection for /twice and a new one for /next: the first, with bytes still on it, was
    // given up.
    EXPECT_EQ(fake.connections_accepted(), 2u);
}

TEST(UpstreamClient, TrustsOnlyItsOwnRoots) {
    FakeUpstream fake;
    fake.route("GET", "/me", FakeReply::json(200, "{}"));
    // The program's built-in roots do not include the test CA.
    auto options = program_client_options();
    // Without a proxy, a failure below comes from the certificate check and not from the proxy
    // settings of the machine.
    options.proxy = {};
    auto program = UpstreamClient::create(options);
    ASSERT_TRUE(program);
    EXPECT_FALSE((*program)->send(get(fake.base() + "/me")));
    // Neither does a client trusting another CA's roots.
    options.root_certificates = test::make_test_certificates().ca_pem;
    EXPECT_FALSE((*UpstreamClient::create(options))->send(get(fake.base() + "/me")));
    // The handshake fails before the request is written, so neither client has given away its path
    // or headers.
    EXPECT_TRUE(fake.received().empty());
    // The counter-check: the same fake answers a client that has the right root, so the failures
    // above were about trust.
    EXPECT_TRUE(test::test_client()->send(get(fake.base() + "/me")));
    // And never plain http.
    EXPECT_FALSE(test::test_client()->send(get("http://127.0.0.1:" + std::to_string(fake.port()) + "/me")));
}

TEST(UpstreamClient, FailuresWithAndWithoutAnAnswer) {
    FakeUpstream fake;
    fake.route("GET", "/drop", FakeReply::of(FakeReply::Action::drop));
    // Status and headers arrive but the body breaks off. That is still an answer, so a caller has
    // to look at body_complete before using the body.
    FakeReply cut = FakeReply::json(200, R"({"partial")");
    cut.action = FakeReply::Action::cut_body;
    fake.route("GET", "/cut", cut);
    fake.route("GET", "/stall", FakeReply::of(FakeReply::Action::stall));
    auto client = test::test_client();

    EXPECT_FALSE(client->send(get(fake.base() + "/drop")));

    auto partial = client->send(get(fake.base() + "/cut"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->status, 200);
    EXPECT_FALSE(partial->body_complete);

    auto stalled = get(fake.base() + "/stall");
    // Short, because the fake holds this request without answering and only the client's own
    // timeout can end it.
    stalled.timeout = std::chrono::milliseconds(200);
    EXPECT_FALSE(client->send(stalled));
    fake.release_stalled();

    fake.set_refusing(true);
    EXPECT_FALSE(client->send(get(fake.base() + "/drop")));
}

TEST(UpstreamClient, ABodyLongerThanItsLimitIsRefusedBeforeAndWhileItIsRead) {
    FakeUpstream fake;
    // The 5000 bytes are far below the limit of 100000, so only the announced length can get this
    // reply refused. That is why its rows allow 0 bytes to be taken.
    FakeReply announced{200, {}, std::string(5000, 'a')};
    announced.headers.add("Content-Length", "1073741824");  // 1 GiB announced, never sent
    fake.route("GET", "/announced", announced);
    // No length is given, so the client has to count while it reads and stop before more than the
    // limit reaches the caller.
    FakeReply unannounced{200, {}, std::string(300000, 'b')};
    unannounced.action = FakeReply::Action::no_length;
    fake.route("GET", "/unannounced", unannounced);
    fake.route("GET", "/small", FakeReply{200, {}, std::string(1000, 'c')});
    // An error status gets no exception from the limit.
    FakeReply refused{500, {}, std::string(300000, 'd')};
    refused.action = FakeReply::Action::no_length;
    fake.route("GET", "/refused", refused);
    struct Case {
        const char* path;
        bool chunks;  // through on_body_chunk, as downloads go, or into the body
        bool too_large;
        std::uint64_t most_taken;  // bytes the caller saw at most
    } cases[] = {
        {"/announced", true, true, 0},     {"/announced", false, true, 0},
        {"/unannounced", true, true, 100000}, {"/unannounced", false, true, 100000},
        {"/small", true, false, 1000},     {"/refused", false, true, 100000},
    };
    auto client = test::test_client();
    for (const auto& c : cases) {
        auto request = get(fake.base() + c.path);
        request.max_body_bytes = 100000;
        std::uint64_t taken = 0;
        if (c.chunks)
            request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t>) {
                taken += chunk.size();
                return true;
            };
        auto answer = client->send(request);
        ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
        // Adds both ways of delivery. For /small through chunks the total must be exactly 1000; a
        // body handed to the handler and also stored would make 2000.
        taken += answer->body.size();
        // A body over the limit is no transport error: the call still gives an answer, marked too
        // large and incomplete.
        EXPECT_EQ(answer->body_too_large, c.too_large) << c.path;
        EXPECT_EQ(answer->body_complete, !c.too_large) << c.path;
        EXPECT_LE(taken, c.most_taken) << c.path;
        if (!c.too_large) EXPECT_EQ(taken, c.most_taken) << c.path;
    }
}

TEST(UpstreamClient, AChunkHandlerThatThrowsEndsTheCallWithoutUnwindingThroughCurl) {
    FakeUpstream fake;
    fake.route("GET", "/big", FakeReply{200, {}, std::string(200000, 'x')});
    auto request = get(fake.base() + "/big");
    // curl is C code, and an exception must not pass through its frames, so the client has to stop
    // it inside the callback.
    request.on_body_chunk = [](std::string_view, std::optional<std::uint64_t>) -> bool { throw std::bad_alloc(); };
    std::expected<UpstreamResponse, TransportError> answer;
    EXPECT_NO_THROW(answer = test::test_client()->send(request));
    ASSERT_TRUE(answer);
    // The throw counts as an early end of the body: the caller gets an answer, marked incomplete.
    EXPECT_FALSE(answer->body_complete);
    // The client still serves calls afterwards.
    EXPECT_TRUE(test::test_client()->send(get(fake.base() + "/big")));
}

TEST(UpstreamClient, AHostThatAcceptsButNeverShakesHandsFailsAtTheConnectTimeout) {
    test::SilentHost silent;
    auto request = get(silent.base() + "/x");
    // The TCP connection succeeds here, so this limit has to cover the TLS handshake as well.
    request.connect_timeout = std::chrono::milliseconds(300);
    // Far above the 5 seconds allowed below, so the test fails if only this rule ends the call.
    request.stall_timeout = std::chrono::seconds(30);  // a download's own rule does not end it
    auto started = std::chrono::steady_clock::now();
    auto answer = test::test_client()->send(request);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(answer);
    // A wide margin over the 300 ms, so that a slow machine does not fail the test.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(UpstreamClient, ChoosesAProxyCurlCanUse) {
    struct Case {
        std::vector<std::string> answers;
        std::string proxy;
    } cases[] = {
        {{"direct://"}, ""},
        {{"http://proxy:3128", "direct://"}, "http://proxy:3128"},
        {{"socks5://127.0.0.1:1080"}, "socks5://127.0.0.1:1080"},
        {{"ftp://x:21", "https://p:8443"}, "https://p:8443"},
        {{"unknown://x"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_proxy(c.answers), c.proxy);
}

}  // namespace tk::server
