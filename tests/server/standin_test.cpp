// The program against the stand-in upstream service of `make run`: the road a newcomer takes.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/url.hpp"
#include "gateway/session.hpp"
#include "gateway/upstream.hpp"
#include "server/social.hpp"
#include "support/fake_upstream.hpp"
#include "support/loopback_client.hpp"
#include "support/standin/standin_service.hpp"
#include "support/test_app.hpp"
#include "support/test_tls.hpp"

namespace tk::server {

using namespace gateway;

namespace {

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin_.start();
        test_ = test::TestApp::build();
        test_->use_upstream(standin_.base());
    }
    base::Response send(std::string method, std::string path, std::string body = {}) {
        return test_->request({std::move(method), "tk://localhost/api/" + path, {}, std::move(body)});
    }

    // Members are destroyed in reverse order, so the program goes away before the service it talks
    // to. Keep standin_ declared first.
    test::StandinService standin_{test::test_certificates().server_cert_pem, test::test_certificates().server_key_pem};
    std::unique_ptr<test::TestApp> test_;
};

// The system browser of the test: it opens the hosted sign-in page, presses its one button (a form of hidden
// fields that reach the continue route) and follows the page's refresh to the program's listener.
struct HostedPageBrowser {
    std::string base;
    std::thread thread;
    // Written by the thread, so read them only after joining it. They stay empty when a step
    // before them fails.
    std::string page, callback_page;

    // Returns at once and browses on its own thread, because the program calls this in the middle
    // of its desktop/social request and has to go on to take the callback. Call it once per
    // object: assigning to a thread that is still joinable ends the process.
    bool open(const std::string& url) {
        thread = std::thread([this, url] {
            auto client = test::test_client();
            auto sign_in = client->send({.url = url});
            if (!sign_in || sign_in->status != 200) return;
            page = sign_in->body;
            auto query = base::Url::parse(url)->query.value_or("");
            auto approved = client->send({.url = base + "/desktop/sign-in/continue?" + query});
            if (!approved || approved->status != 200) return;
            std::smatch link;
            if (!std::regex_search(approved->body, link, std::regex("href=\"http://127\\.0\\.0\\.1:(\\d+)(/[^\"]*)\""))) return;
            // The link is an HTML attribute, where & is written &amp;. Left as it is, the second
            // parameter would reach the listener under the name "amp;b".
            std::string target = std::regex_replace(link[2].str(), std::regex("&amp;"), "&");
            callback_page = test::loopback_exchange(std::stoi(link[1]), "GET " + target + " HTTP/1.1\r\n\r\n");
        });
        return true;
    }
    // Covers a test that leaves early: destroying a joinable thread would end the whole test
    // process. After the test's own join there is nothing left to do.
    ~HostedPageBrowser() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

TEST_F(StandinTest, TheDemoAccountSignsInAndOut) {
    auto wrong = send("POST", "auth/login", R"({"email":"demo@tandeko.test","password":"nope"})");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"error":"Correo o contraseña incorrectos."})");

    auto reply = send("POST", "auth/login", R"({"email":"demo@tandeko.test","password":"demo1234","remember":true})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              R"({"user":{"email":"demo@tandeko.test","first_name":"Demo","id":"u_demo","last_name":"Tandeko"}})");
    // Reads the stored session itself, so the reply and what the program keeps must name the same
    // account.
    EXPECT_EQ(session_user_id(read_session(test_->server().session)), "u_demo");
    EXPECT_EQ(send("GET", "desktop/session").body, R"({"signed_in":true})");

    EXPECT_EQ(send("POST", "auth/logout", "{}").status, 200);
    EXPECT_EQ(send("GET", "desktop/session").body, R"({"signed_in":false})");
}

TEST_F(StandinTest, ANewAccountIsConfirmedWithTheMailedCode) {
    auto reply = send("POST", "auth/register",
                      R"({"email":"nuevo@tandeko.test","password":"secreto123","first_name":"N","last_name":"U"})");
    ASSERT_EQ(reply.status, 202) << reply.body;
    EXPECT_EQ(reply.body, R"({"email":"nuevo@tandeko.test","verification_required":true})");
    // A wrong code is refused without using up the registration: the right one is still accepted
    // on the next line.
    EXPECT_EQ(send("POST", "auth/verify", R"({"email":"nuevo@tandeko.test","password":"secreto123","code":1})").status, 422);
    reply = send("POST", "auth/verify", R"({"email":"nuevo@tandeko.test","password":"secreto123","code":123456})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(is_signed_in(test_->server().session));
    EXPECT_EQ(send("GET", "auth/public/registration").body, R"({"open":true,"terms_version":"2026-01"})");
}

TEST_F(StandinTest, SocialSignInThroughTheHostedPage) {
    HostedPageBrowser browser{standin_.base()};
    test_->server().web_base = standin_.base();
    // The hook refers to the local browser, so it is valid only while this test body runs.
    test_->server().open_browser = [&](const std::string& url) { return browser.open(url); };

    auto reply = send("POST", "desktop/social", R"({"provider":"apple"})");
    // Must come before the pages are read. If the program never opened the browser, there is no
    // thread and join() throws.
    browser.thread.join();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"created":false,"user":{"email":"demo@tandeko.test","first_name":"Demo","id":"u_demo",)"
                          R"("last_name":"Tandeko"}})");
    EXPECT_NE(browser.page.find("Apple (stand-in)"), std::string::npos);
    EXPECT_NE(browser.callback_page.find("Listo. Ya puedes volver a Tandeko."), std::string::npos);
    EXPECT_EQ(session_user_id(read_session(test_->server().session)), "u_demo");
    EXPECT_EQ(send("GET", "backend/me").status, 200);
}

TEST_F(StandinTest, TheStandInRedeemsACodeOnceAndOnlyWithItsVerifier) {
    auto client = test::test_client();
    std::string verifier(43, 'v');
    // Goes straight to the continue route and reads the code out of the page. The link is not
    // followed, so nothing has to listen on port 9. Gives an empty string when the call fails or
    // the page has no code.
    auto new_code = [&] {
        std::string query = "provider=google&challenge=" + pkce_challenge(verifier) + "&state=s&port=9&lang=es";
        auto approved = client->send({.url = standin_.base() + "/desktop/sign-in/continue?" + query});
        std::smatch code;
        std::string body = approved ? approved->body : std::string();
        return std::regex_search(body, code, std::regex("code=(sc_[0-9a-f]+)")) ? code[1].str() : std::string();
    };
    // A call without an answer gives 0, which matches neither expected status.
    auto redeem = [&](const std::string& code, std::string_view with) {
        UpstreamRequest request{.method = "POST", .url = standin_.base() + "/auth/social/redeem"};
        request.body = nlohmann::json{{"code", code}, {"verifier", with}}.dump();
        auto answer = client->send(request);
        return answer ? answer->status : 0;
    };
    auto first = new_code();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(redeem(first, "wrong"), 400);
    EXPECT_EQ(redeem(first, verifier), 400);  // a code is spent by its first use, right or wrong
    auto second = new_code();
    EXPECT_EQ(redeem(second, verifier), 200);
    EXPECT_EQ(redeem(second, verifier), 400);
}

}  // namespace tk::server
