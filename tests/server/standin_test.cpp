// The program against the stand-in upstream service of `make run`: the road a newcomer takes.
#include <gtest/gtest.h>

#include "server/session.hpp"
#include "support/standin/standin_service.hpp"
#include "support/test_app.hpp"
#include "support/test_tls.hpp"

namespace tk::server {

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

    test::StandinService standin_{test::test_certificates().server_cert_pem, test::test_certificates().server_key_pem};
    std::unique_ptr<test::TestApp> test_;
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
    EXPECT_EQ(send("POST", "auth/verify", R"({"email":"nuevo@tandeko.test","password":"secreto123","code":1})").status, 422);
    reply = send("POST", "auth/verify", R"({"email":"nuevo@tandeko.test","password":"secreto123","code":123456})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(is_signed_in(test_->server().session));
    EXPECT_EQ(send("GET", "auth/public/registration").body, R"({"open":true,"terms_version":"2026-01"})");
}

}  // namespace tk::server
