/*
 * Runs the sign-in routes from end to end: each test sends a request through the app, a fake
 * upstream answers and records what it received, and the assertions compare the reply, the
 * recorded request and the session left behind. The session is looked at in two places, the
 * server's memory and the keychain, because one that is not remembered must be missing from the
 * second. Most tables run once per language setting, and failures caught locally are proved by an
 * upstream that received nothing. The logout test also inspects the offline database directly.
 */
#include "server/auth.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/time.hpp"
#include "gateway/session.hpp"
#include "offline/database.hpp"
#include "server/router.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"

namespace tk::server {

using namespace gateway;

namespace {

using nlohmann::json;
using test::FakeReply;

// Carries both tokens next to the user, so a reply that leaks a token differs from the expected
// body.
constexpr const char* kTokenAnswer =
    R"({"access_token":"acc","refresh_token":"ref","expires_in":3600,"user":{"id":"u1","email":"a@b.c"}})";

struct Lang {
    const char* header;  // x-tk-language, or nullptr
    bool english;
};
// No header must give the same Spanish texts as "es", yet the two differ upstream, where a missing
// header must stay missing.
constexpr Lang kLanguages[] = {{nullptr, false}, {"es", false}, {"en", true}};

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::TestApp::build();
        test_->use_upstream(fake_.base());
    }

    // The path is appended to the auth prefix as given, query included. A null language adds no
    // header at all.
    base::Response send(std::string method, std::string path, std::string body = {}, const char* language = nullptr) {
        base::Request request{std::move(method), "tk://localhost/api/auth/" + path, {}, std::move(body)};
        if (language) request.headers.add("x-tk-language", language);
        return test_->request(std::move(request));
    }
    Server& server() { return test_->server(); }
    // The first dereference takes the keychain's result, so the read itself must have succeeded;
    // the optional that remains is empty when no entry exists. This shows what would outlive the
    // run, unlike read_session, which asks the server.
    std::optional<std::string> stored_session() {
        return *test_->keychain().get_password(test_->app().identifier(), kSessionAccount);
    }
    // Needs at least one recorded request, and the latest must have a JSON body, or the parse
    // throws.
    json last_upstream_body() { return json::parse(fake_.received().back().body); }

    // Declared before test_ so that it is destroyed after it: the app is gone before the upstream
    // it talks to.
    test::FakeUpstream fake_;
    std::unique_ptr<test::TestApp> test_;
};

// Built with the JSON library so that quoting matches the replies, which are compared as whole
// strings.
std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }

}  // namespace

TEST_F(AuthTest, LoginStoresTheSessionAndAnswersOnlyTheUser) {
    // With the clock held still the expiry can be checked exactly: 2,000,000 plus the 3600 seconds
    // of expires_in gives 2,003,600.
    base::PinnedNow now(2'000'000);
    fake_.route("POST", "/auth/login", FakeReply::json(200, kTokenAnswer));
    for (const auto& lang : kLanguages) {
        auto reply = send("POST", "login", R"({"email":"a@b.c","password":"pw","extra":1})", lang.header);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"user":{"email":"a@b.c","id":"u1"}})");
        EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
        EXPECT_EQ(reply.headers.get("Cache-Control"), "no-store");
        auto seen = fake_.received().back();
        EXPECT_EQ(seen.target, "/auth/login");
        // The upstream body is built from known fields, so "extra" from the client does not travel
        // on.
        EXPECT_EQ(seen.body, R"({"email":"a@b.c","password":"pw"})");
        EXPECT_EQ(seen.headers.get("Content-Type"), "application/json");
        EXPECT_FALSE(seen.headers.contains("Authorization"));
        if (lang.header) EXPECT_EQ(seen.headers.get("Accept-Language"), lang.header);
        else EXPECT_FALSE(seen.headers.contains("Accept-Language"));
    }
    EXPECT_EQ(read_session(server().session), (Tokens{"acc", "ref", 2'003'600, true}));
}

// Just the JSON value false turns remembering off. A missing member, the text "no" and the number
// 0 all keep the session.
TEST_F(AuthTest, LoginRememberDecidesWhetherTheSessionOutlivesTheRun) {
    fake_.route("POST", "/auth/login", FakeReply::json(200, kTokenAnswer));
    struct Case {
        const char* remember;  // JSON text of the member, or nullptr for none
        bool persistent;
    } cases[] = {{"false", false}, {nullptr, true}, {"true", true}, {"\"no\"", true}, {"0", true}, {"false", false}};
    // The final false case follows logins that were remembered, so it also shows that a new login
    // removes the older keychain entry instead of leaving it to return at the next start.
    for (const auto& c : cases) {
        std::string body = R"({"email":"a@b.c","password":"pw")";
        if (c.remember) body += std::string(R"(,"remember":)") + c.remember;
        body += "}";
        ASSERT_EQ(send("POST", "login", body).status, 200);
        EXPECT_EQ(read_session(server().session)->persistent, c.persistent) << body;
        EXPECT_EQ(stored_session().has_value(), c.persistent) << body;
    }
}

TEST_F(AuthTest, LoginFailuresInBothLanguages) {
    for (const auto& lang : kLanguages) {
        struct Case {
            const char* body;
            int status;
            const char* es;
            // Not JSON, an empty text, a number for a password and an array for an object all
            // count as missing data and share one answer.
            const char* en;
        } local[] = {
            {"not json", 400, "Correo y contraseña son requeridos.", "Email and password are required."},
            {R"({"email":"","password":"pw"})", 400, "Correo y contraseña son requeridos.",
             "Email and password are required."},
            {R"({"email":"a@b.c","password":5})", 400, "Correo y contraseña son requeridos.",
             "Email and password are required."},
            {R"(["a@b.c","pw"])", 400, "Correo y contraseña son requeridos.", "Email and password are required."},
        };
        for (const auto& c : local) {
            auto reply = send("POST", "login", c.body, lang.header);
            EXPECT_EQ(reply.status, c.status) << c.body;
            EXPECT_EQ(reply.body, error_body(lang.english ? c.en : c.es)) << c.body;
        }
    }
    // All of these were refused before any call went out.
    EXPECT_TRUE(fake_.received().empty());

    // The reply keeps the upstream's status and its error text. Where there is no string to show,
    // the app's own message stands in, and that one follows the request language. The extra
    // verification fields appear when the flag is the JSON value true; the text "yes" gives a
    // plain error object, and a missing email becomes null. A dropped connection is answered with
    // 503.
    struct Upstream {
        FakeReply reply;
        int status;
        std::string es;
        std::string en;
    } upstream[] = {
        // The upstream's own text passes unchanged, in either language.
        {FakeReply::json(401, R"({"error":"Correo o contraseña incorrectos."})"), 401,
         error_body("Correo o contraseña incorrectos."), error_body("Correo o contraseña incorrectos.")},
        {FakeReply::json(422, R"({"error":"No encontrado."})"), 422, error_body("No encontrado."),
         error_body("No encontrado.")},
        {FakeReply::json(401, "<html>"), 401, error_body("Error del servidor."), error_body("Server error.")},
        // An empty text is still the upstream's text; a text that is no string is none.
        {FakeReply::json(400, R"({"error":""})"), 400, error_body(""), error_body("")},
        {FakeReply::json(400, R"({"error":{"es":"x"}})"), 400, error_body("Error del servidor."),
         error_body("Server error.")},
        {FakeReply::json(500, R"(["error"])"), 500, error_body("Error del servidor."), error_body("Server error.")},
        {FakeReply::json(403, R"({"error":"Verifica tu correo.","verification_required":true,"email":"a@b.c"})"), 403,
         R"({"email":"a@b.c","error":"Verifica tu correo.","verification_required":true})",
         R"({"email":"a@b.c","error":"Verifica tu correo.","verification_required":true})"},
        {FakeReply::json(403, R"({"verification_required":true})"), 403,
         R"({"email":null,"error":"Error del servidor.","verification_required":true})",
         R"({"email":null,"error":"Server error.","verification_required":true})"},
        {FakeReply::json(403, R"({"error":"x","verification_required":"yes","email":"a@b.c"})"), 403,
         error_body("x"), error_body("x")},
        {FakeReply::of(FakeReply::Action::drop), 503, error_body("No se pudo conectar con el servidor."),
         error_body("Could not reach the server.")},
    };
    for (const auto& c : upstream) {
        fake_.route("POST", "/auth/login", c.reply);
        for (const auto& lang : kLanguages) {
            auto reply = send("POST", "login", R"({"email":"a@b.c","password":"pw"})", lang.header);
            EXPECT_EQ(reply.status, c.status) << c.reply.body;
            EXPECT_EQ(reply.body, lang.english ? c.en : c.es) << c.reply.body;
        }
    }
    // No failure, local or upstream, may leave a session behind.
    EXPECT_FALSE(is_signed_in(server().session));
}

// Filling up with spaces keeps the JSON valid, since white space may follow the value. The first
// body is exactly at the limit and passes; a single byte more is refused.
TEST_F(AuthTest, BodySizeLimitComesBeforeTheRoute) {
    fake_.route("POST", "/auth/login", FakeReply::json(200, kTokenAnswer));
    std::string body = R"({"email":"a@b.c","password":"pw"})";
    body.resize(kAuthBodyLimit, ' ');
    EXPECT_EQ(send("POST", "login", body).status, 200);
    EXPECT_EQ(fake_.count("/auth/login"), 1u);

    body.push_back(' ');
    // An unknown route and a route that does not take POST would both be 404, so 413 for them
    // proves that the size is checked before the route is looked up.
    for (const char* route : {"login", "nothing", "public/invitation"}) {
        for (const auto& lang : kLanguages) {
            auto reply = send("POST", route, body, lang.header);
            EXPECT_EQ(reply.status, 413) << route;
            EXPECT_EQ(reply.body, error_body(lang.english ? "The request is too large." : "La solicitud es demasiado grande."));
        }
    }
    // The one request is the login at the limit; none of the oversized bodies went upstream.
    EXPECT_EQ(fake_.received().size(), 1u);
}

// A route matches on its exact text and method: a capital letter, a trailing slash, the wrong
// method or a missing "public/" each gives 404 and no upstream call.
TEST_F(AuthTest, UnknownRoutesAndOtherMethodsAre404) {
    struct Case {
        const char* method;
        const char* route;
    } cases[] = {{"GET", "login"},           {"POST", "Login"},          {"POST", "login/"},
                 {"POST", "public/login"},   {"POST", "public/invitation"}, {"GET", "public/forgot"},
                 {"POST", "reset"},          {"GET", ""},                {"POST", "public/"}};
    for (const auto& c : cases) {
        for (const auto& lang : kLanguages) {
            auto reply = send(c.method, c.route, "{}", lang.header);
            EXPECT_EQ(reply.status, 404) << c.method << " " << c.route;
            EXPECT_EQ(reply.body, error_body(lang.english ? "Not found." : "No encontrado."));
        }
    }
    EXPECT_TRUE(fake_.received().empty());
}

TEST_F(AuthTest, RegisterSendsItsFullBodyAndTellsVerificationFromSignIn) {
    // Missing or empty required fields, checked before any upstream call.
    for (const char* body : {R"({"email":"a","password":"p","first_name":"F"})",
                             R"({"email":"a","password":"p","first_name":"F","last_name":""})", "x"}) {
        for (const auto& lang : kLanguages) {
            auto reply = send("POST", "register", body, lang.header);
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.body, error_body(lang.english ? "Required data is missing." : "Faltan datos requeridos."));
        }
    }
    EXPECT_TRUE(fake_.received().empty());

    const std::string full = R"({"email":"a@b.c","password":"p","first_name":"F","last_name":"L"})";
    // Success without tokens: the account waits for its code, so the 202 is passed on and nobody
    // is signed in.
    fake_.route("POST", "/auth/register", FakeReply::json(202, R"({"verification_required":true,"email":"a@b.c"})"));
    auto reply = send("POST", "register", full);
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(reply.body, R"({"email":"a@b.c","verification_required":true})");
    EXPECT_FALSE(is_signed_in(server().session));
    // Optional fields the client left out are still sent, as empty texts and as false for
    // accept_terms, so the upstream receives all eight keys.
    EXPECT_EQ(last_upstream_body(),
              json::parse(R"({"accept_terms":false,"email":"a@b.c","first_name":"F","invite_token":"",
                              "last_name":"L","password":"p","phone":"","terms_version":""})"));

    fake_.route("POST", "/auth/register", FakeReply::json(200, kTokenAnswer));
    reply = send("POST", "register",
                 R"({"email":"a@b.c","password":"p","first_name":"F","last_name":"L","phone":"809",
                     "invite_token":5,"terms_version":"2026-01","accept_terms":true})");
    // The upstream said 200, but a registration that signs in is answered with 201.
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, R"({"user":{"email":"a@b.c","id":"u1"}})");
    EXPECT_TRUE(read_session(server().session)->persistent);
    EXPECT_EQ(last_upstream_body()["phone"], "809");
    // The client sent the number 5; a value of the wrong type is treated like a missing one and
    // does not fail the request.
    EXPECT_EQ(last_upstream_body()["invite_token"], "");
    EXPECT_EQ(last_upstream_body()["accept_terms"], true);

    fake_.route("POST", "/auth/register", FakeReply::json(409, R"({"error":"Ese correo ya existe."})"));
    reply = send("POST", "register", full, "en");
    EXPECT_EQ(reply.status, 409);
    // Upstream text is not translated, even though this request asked for English.
    EXPECT_EQ(reply.body, error_body("Ese correo ya existe."));
}

TEST_F(AuthTest, VerifySendsTheCodeAsText) {
    // The code may be absent, empty or of the wrong type, or the password may be missing; all four
    // cases give the message about the code.
    for (const char* body : {R"({"email":"a@b.c","password":"p"})", R"({"email":"a@b.c","password":"p","code":""})",
                             R"({"email":"a@b.c","password":"p","code":true})", R"({"email":"a@b.c","code":"1"})"}) {
        for (const auto& lang : kLanguages) {
            auto reply = send("POST", "verify", body, lang.header);
            EXPECT_EQ(reply.status, 400) << body;
            EXPECT_EQ(reply.body, error_body(lang.english ? "Enter the code we sent you." : "Escribe el código que te enviamos."));
        }
    }
    fake_.route("POST", "/auth/verify-email", FakeReply::json(200, kTokenAnswer));
    auto reply = send("POST", "verify", R"({"email":"a@b.c","password":"p","code":123456,"remember":false})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"user":{"email":"a@b.c","id":"u1"}})");
    // The number 123456 goes out as the text "123456". Names that are missing go out as null here,
    // whereas register sends empty texts.
    EXPECT_EQ(last_upstream_body(),
              json::parse(R"({"code":"123456","email":"a@b.c","first_name":null,"last_name":null,"password":"p"})"));
    EXPECT_FALSE(read_session(server().session)->persistent);

    send("POST", "verify", R"({"email":"a@b.c","password":"p","code":"0042","first_name":"F","last_name":7})");
    // A code given as text is not turned into a number on the way, which would make "0042" into
    // 42.
    EXPECT_EQ(last_upstream_body()["code"], "0042");
    EXPECT_EQ(last_upstream_body()["first_name"], "F");
    // A last name that is no string becomes null, as if it had been left out.
    EXPECT_EQ(last_upstream_body()["last_name"], nullptr);

    fake_.route("POST", "/auth/verify-email", FakeReply::json(422, R"({"error":"Código incorrecto."})"));
    reply = send("POST", "verify", R"({"email":"a@b.c","password":"p","code":"1"})", "en");
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, error_body("Código incorrecto."));
}

// Provider names are compared with case, so "Apple" is refused like "github". A missing or empty
// id_token gives the same answer.
TEST_F(AuthTest, SocialAcceptsOnlyItsTwoProviders) {
    for (const char* body : {R"({"provider":"Apple","id_token":"t"})", R"({"provider":"github","id_token":"t"})",
                             R"({"provider":"google"})", R"({"provider":"google","id_token":""})"}) {
        for (const auto& lang : kLanguages) {
            auto reply = send("POST", "social", body, lang.header);
            EXPECT_EQ(reply.status, 400) << body;
            EXPECT_EQ(reply.body, error_body(lang.english ? "Request refused." : "Solicitud rechazada."));
        }
    }
    EXPECT_TRUE(fake_.received().empty());
    // The second answer has no user and a "created" that is text: the reply still carries both
    // keys, with null and false, so the client can rely on their presence.
    struct Case {
        const char* answer;
        const char* reply;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","user":{"id":"1"},"created":true})", R"({"created":true,"user":{"id":"1"}})"},
        {R"({"access_token":"a","refresh_token":"r","created":"yes"})", R"({"created":false,"user":null})"},
    };
    for (const auto& c : cases) {
        fake_.route("POST", "/auth/social", FakeReply::json(200, c.answer));
        auto reply = send("POST", "social", R"({"provider":"apple","id_token":"t","last_name":"L"})");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(last_upstream_body(), json::parse(R"({"first_name":"","id_token":"t","invite_token":"","last_name":"L",
                                                      "provider":"apple"})"));
        // This route was sent no "remember", and the session is kept.
        EXPECT_TRUE(read_session(server().session)->persistent);
    }
    fake_.route("POST", "/auth/social", FakeReply::json(401, R"({"error":"Token inválido."})"));
    auto reply = send("POST", "social", R"({"provider":"google","id_token":"t"})");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, error_body("Token inválido."));
}

// The answer is a 200, but its access token is empty and it has no refresh token. Storing that
// would destroy a working session, so all four fields must stay as they were while the user is
// still returned.
TEST_F(AuthTest, ASuccessWithoutAUsablePairLeavesTheSession) {
    Tokens before{"a0", "r0", 1, false};
    store_tokens(server().session, before);
    fake_.route("POST", "/auth/login", FakeReply::json(200, R"({"user":{"id":"1"},"access_token":""})"));
    auto reply = send("POST", "login", R"({"email":"a@b.c","password":"pw"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"user":{"id":"1"}})");
    EXPECT_EQ(read_session(server().session), before);
}

TEST_F(AuthTest, LogoutEmptiesTheCatalogAndKeepsTheOutbox) {
    auto& store = server().offline_store;
    ASSERT_TRUE(store.conn);
    // Runs before each case, so it replaces rows instead of adding them; the outbox row survives
    // the previous logout and must still be a single row. The lock is released on return, before
    // the logout needs the same connection.
    auto seed = [&] {
        std::lock_guard guard(store.conn_mutex);
        ASSERT_TRUE(offline::exec_batch(*store.conn, R"(
            INSERT OR REPLACE INTO items VALUES ('7','i1','Arroz','', 1, '', 1, '{}');
            INSERT OR REPLACE INTO clients VALUES ('7','c1','Ana','', 1, 0, 1, '{}');
            INSERT OR REPLACE INTO cache VALUES ('me','', '{}', 1);
            INSERT OR REPLACE INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, created_at)
                VALUES ('7','u1','sale','companies/7/invoices','{}','ref-1',1,'2026-01-01T00:00:00Z',1);
            INSERT OR REPLACE INTO kv VALUES ('cursor:7','c'), ('synced:7','1'), ('company:7','1'),
                ('seq:7','1'), ('device','d'), ('synced_at:7','1'), ('last_sync','1'), ('set_aside','x.db');
        )"));
    };
    // Collects the first column as text, which must not be NULL because a string is built from it
    // directly. The callback captures nothing so that it can be passed as a C function pointer;
    // the list reaches it through the void pointer, and returning 0 keeps the query going.
    auto rows = [&](const char* sql) {
        std::lock_guard guard(store.conn_mutex);
        std::vector<std::string> out;
        sqlite3_exec(store.conn->get(), sql, [](void* list, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(list)->push_back(values[0]);
            return 0;
        }, &out, nullptr);
        return out;
    };
    fake_.route("POST", "/auth/logout", FakeReply::json(200, R"({"ok":true})"));

    // Signed in with the upstream up, signed in with it down, and not signed in at all. Logging
    // out must succeed locally in each of them.
    struct Case {
        bool signed_in;
        bool upstream_up;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        seed();
        // The case without a session plants a keychain entry that is no session, to show that
        // logout deletes whatever is stored there, even with no token to revoke.
        if (c.signed_in) store_tokens(server().session, {"a", "r-live", 1, true});
        else ASSERT_TRUE(test_->keychain().set_password(test_->app().identifier(), kSessionAccount, "left over"));
        fake_.set_refusing(!c.upstream_up);
        auto before = fake_.count("/auth/logout");

        auto reply = send("POST", "logout", "{}");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"ok":true})");
        EXPECT_FALSE(is_signed_in(server().session));
        EXPECT_EQ(stored_session(), std::nullopt);
        if (c.signed_in && c.upstream_up) {
            // Counted against the number before the call because the fake upstream keeps its
            // records across the cases.
            ASSERT_EQ(fake_.count("/auth/logout"), before + 1);
            EXPECT_EQ(fake_.received().back().body, R"({"refresh_token":"r-live"})");
        } else {
            EXPECT_EQ(fake_.count("/auth/logout"), before);
        }
        EXPECT_TRUE(rows("SELECT id FROM items").empty());
        EXPECT_TRUE(rows("SELECT id FROM clients").empty());
        EXPECT_TRUE(rows("SELECT url FROM cache").empty());
        // The outbox holds a sale not yet sent, which exists nowhere else, so logout must not drop
        // it.
        EXPECT_EQ(rows("SELECT ref FROM outbox"), std::vector<std::string>{"ref-1"});
        // Of the eight seeded keys, cursor:7, synced:7 and company:7 go with the catalog. The
        // colon matters: clearing everything that starts with "synced" would also take
        // synced_at:7.
        EXPECT_EQ(rows("SELECT key FROM kv ORDER BY key"),
                  (std::vector<std::string>{"device", "last_sync", "seq:7", "set_aside", "synced_at:7"}));
    }
}

TEST_F(AuthTest, PassThroughRoutesRelayStatusAndJson) {
    fake_.route("GET", "/auth/invitation", FakeReply::json(404, R"({"error":"Invitación vencida."})"));
    fake_.route("GET", "/auth/registration", FakeReply::json(200, "plain text"));
    fake_.route("POST", "/auth/forgot-password", FakeReply::json(200, R"({"ok":true,"z":1,"a":2})"));
    fake_.route("POST", "/auth/reset-password", FakeReply::json(422, R"({"error":"Código incorrecto."})"));
    fake_.route("POST", "/auth/resend-code", FakeReply::json(200, R"({"ok":true})"));

    // The query must arrive as written: %20 stays encoded and "b" stays without a value, which
    // parsing and rebuilding it could change.
    auto reply = send("GET", "public/invitation?token=T%20x&b", {}, "en");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, error_body("Invitación vencida."));
    auto seen = fake_.received().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/auth/invitation?token=T%20x&b");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.headers.get("Accept-Language"), "en");

    reply = send("GET", "public/registration");
    EXPECT_EQ(reply.status, 200);
    // An upstream answer that is not JSON becomes an empty object with its status kept, so the
    // client can parse every reply here.
    EXPECT_EQ(reply.body, "{}");
    EXPECT_EQ(reply.headers.get("Cache-Control"), "no-store");

    // The odd spacing tells forwarding from rewriting: the request body goes up byte for byte,
    // while the answer is parsed and written again with sorted keys.
    const std::string raw = "{ \"email\" : \"a@b.c\" }";
    reply = send("POST", "public/forgot", raw);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"a":2,"ok":true,"z":1})");
    EXPECT_EQ(fake_.received().back().body, raw);
    EXPECT_EQ(fake_.received().back().headers.get("Content-Type"), "application/json");

    EXPECT_EQ(send("POST", "public/reset", "{}").status, 422);
    // The body is not checked on these routes; judging it is left to the upstream.
    EXPECT_EQ(send("POST", "public/resend", "not json either").status, 200);
    EXPECT_EQ(fake_.received().back().body, "not json either");

    fake_.set_refusing(true);
    for (const auto& lang : kLanguages) {
        reply = send("POST", "public/forgot", raw, lang.header);
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, error_body(lang.english ? "Could not reach the server." : "No se pudo conectar con el servidor."));
    }
}

// A 307 asks the client to repeat the same method and body at the new address, so following it
// would hand the password to the second server.
TEST_F(AuthTest, APasswordIsNotCarriedToAnotherHost) {
    test::FakeUpstream other;
    // The other server would answer with valid tokens, so a followed redirect would show up as a
    // 200 and a stored session as well as a recorded request.
    other.on([](const test::ReceivedRequest&) { return FakeReply::json(200, kTokenAnswer); });
    FakeReply away{307, {{"Location", other.base() + "/auth/login"}}, "", {}};
    fake_.route("POST", "/auth/login", away);
    fake_.route("POST", "/auth/reset-password", away);
    // A redirect is reported like an upstream that cannot be reached.
    EXPECT_EQ(send("POST", "login", R"({"email":"a@b.c","password":"pw"})").status, 503);
    EXPECT_EQ(send("POST", "public/reset", R"({"email":"a@b.c","code":"1","password":"new"})").status, 503);
    EXPECT_TRUE(other.received().empty());
    EXPECT_EQ(stored_session(), std::nullopt);
}

TEST_F(AuthTest, JsonNestedTooDeepCountsAsNoJson) {
    // Copying or writing a parsed value recurses once per level: a deep enough answer or body must never
    // reach that point, on either side of the call.
    const std::string deep_answer = std::string(100000, '[') + std::string(100000, ']');
    // The brackets balance, so this text is well formed and its depth of 100,000 levels is the
    // reason to reject it. It then counts as any other answer that is not JSON: the status is kept
    // and the body is an empty object.
    fake_.route("GET", "/auth/registration", FakeReply::json(200, deep_answer));
    auto reply = send("GET", "public/registration");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");

    fake_.route("POST", "/auth/login", FakeReply::json(401, std::string(60000, '{') + "}"));
    std::string deep_body = R"({"email":"a@b.c","password":"pw","x":)";
    for (int i = 0; i < 30000; ++i) deep_body += R"({"a":)";
    // One brace more than the loop count, because the outer object has to be closed too.
    deep_body += "1" + std::string(30001, '}');
    ASSERT_LE(deep_body.size(), 65536u * 4);
    // After the 37 opening bytes each level takes five, so this piece reaches about 13,100 levels.
    // The answer is 400 and not 413, which shows that the size limit did not stop it first.
    reply = send("POST", "register", deep_body.substr(0, 65536));
    EXPECT_EQ(reply.status, 400);
    reply = send("POST", "login", R"({"email":"a@b.c","password":"pw"})");
    EXPECT_EQ(reply.status, 401);
    // The deep answer yields no error text, so the app's own message is used with the upstream's
    // 401.
    EXPECT_EQ(reply.body, error_body("Error del servidor."));
}

}  // namespace tk::server
