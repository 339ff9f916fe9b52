/*
 * Three HTTP routes play out a sign-in with PKCE. The sign-in page checks the query and passes its
 * values on as hidden form fields. The continue route checks them again, stores the challenge
 * under a new code and sends the browser to the loopback callback. The redeem route trades that
 * code and its verifier for tokens. The map of codes is the only state the routes share; it is
 * held in memory under a mutex.
 */
#include "support/standin/standin_social.hpp"

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace tk::test {

namespace {

using nlohmann::json;

struct SignInRequest {
    std::string provider, challenge, state, lang;
    int port = 0;
};

// Both kinds of quote are escaped too, so the result can stand inside an attribute value. Input is
// read one character at a time and the entities written are not read again: a&"b" becomes
// a&amp;&quot;b&quot;.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Shared by both GET routes, so the continue route accepts only what the page would have accepted.
// A missing parameter reads as an empty string; an empty or unknown lang is no error.
std::optional<SignInRequest> read_request(const httplib::Request& req) {
    SignInRequest request{req.get_param_value("provider"), req.get_param_value("challenge"),
                          req.get_param_value("state"), req.get_param_value("lang")};
    // atoi gives 0 for missing or non-numeric text, which the range check below then refuses.
    request.port = std::atoi(req.get_param_value("port").c_str());
    if (request.provider != "apple" && request.provider != "google") return std::nullopt;
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
    // needs 43 characters. Only the length is checked here, not the alphabet.
    if (request.challenge.size() != 43 || request.state.empty() || request.port <= 0 || request.port > 65535)
        return std::nullopt;
    return request;
}

// Title, body and head_extra go into the markup as they are, so callers must escape request values
// first.
std::string page(std::string_view title, std::string_view body, std::string_view head_extra = {}) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) + "</title>" +
           std::string(head_extra) +
           "<style>body{font-family:system-ui,sans-serif;max-width:28rem;margin:4rem auto;text-align:center}"
           "button{font-size:1rem;padding:.6rem 1.2rem}</style></head><body>" + std::string(body) + "</body></html>";
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(json{{"error", message}}.dump(), "application/json");
}

}  // namespace

void add_social_routes(httplib::Server& server, std::function<json()> issue_tokens) {
    struct Codes {
        std::mutex mutex;
        std::map<std::string, std::string> challenges;  // one-time code -> PKCE challenge
    };
    // The handlers outlive this call, so the two that use the map each hold a share of it, and it
    // lives as long as they do.
    auto codes = std::make_shared<Codes>();

    // The provider's consent page, in the language the program asked for.
    server.Get("/desktop/sign-in", [](const httplib::Request& req, httplib::Response& res) {
        auto request = read_request(req);
        if (!request) {
            res.status = 400;
            return res.set_content(page("Tandeko", "<p>Enlace de inicio de sesión no válido.</p>"), "text/html");
        }
        bool english = request->lang == "en";
        std::string provider = request->provider == "apple" ? "Apple" : "Google";
        std::string fields;
        // The challenge and state come straight from the query, so they are escaped before they
        // enter an attribute. The language is not passed on, as the next page shows no translated
        // text.
        for (auto [name, value] : {std::pair<const char*, const std::string*>{"provider", &request->provider},
                                   {"challenge", &request->challenge}, {"state", &request->state}})
            fields += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(*value) + "\">";
        fields += "<input type=\"hidden\" name=\"port\" value=\"" + std::to_string(request->port) + "\">";
        std::string body = "<h1>" + provider + " (stand-in)</h1><p>" +
                           (english ? "Sign in to Tandeko as the demo account?" : "¿Entrar a Tandeko con la cuenta demo?") +
                           "</p><form method=\"get\" action=\"/desktop/sign-in/continue\">" + fields +
                           "<button id=\"continue\" type=\"submit\">" + (english ? "Continue" : "Continuar") +
                           "</button></form>";
        res.set_content(page("Tandeko", body), "text/html; charset=utf-8");
    });

    // Approved: a one-time code for the challenge, and the browser sent back to the program's listener.
    server.Get("/desktop/sign-in/continue", [codes](const httplib::Request& req, httplib::Response& res) {
        auto request = read_request(req);
        if (!request) return reply_error(res, 400, "Solicitud inválida.");
        std::string code = "sc_" + base::hex_lower(base::random_bytes(16).value_or("standin-social-cd"));
        {
            std::lock_guard guard(codes->mutex);
            codes->challenges[code] = request->challenge;
        }
        // Encoding comes in two layers. form_encode keeps a state such as a&b from splitting the
        // query, and html_escape below turns the & between the parameters into &amp;, which the
        // browser undoes when it reads the attribute.
        std::string callback = "http://127.0.0.1:" + std::to_string(request->port) + "/callback?code=" +
                               base::form_encode(code) + "&state=" + base::form_encode(request->state);
        // A page rather than a redirect status, so that a client that follows only https redirects can
        // still read where it goes; browsers follow the refresh at once.
        std::string link = html_escape(callback);
        res.set_content(page("Tandeko", "<p><a id=\"callback\" href=\"" + link + "\">Tandeko</a></p>",
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">"),
                        "text/html; charset=utf-8");
    });

    server.Post("/auth/social/redeem", [codes, issue_tokens](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, malformed JSON gives a discarded value that is not an
        // object. The helper below then returns an empty string, as it does for a missing key or a
        // value that is not a string.
        auto body = json::parse(req.body, nullptr, false);
        auto text = [&](const char* key) {
            return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                                  : std::string();
        };
        std::string challenge;
        {
            // Lookup and erase share one lock, so of two simultaneous requests with the same code
            // only one gets the challenge.
            std::lock_guard guard(codes->mutex);
            auto it = codes->challenges.find(text("code"));
            if (it != codes->challenges.end()) {
                challenge = it->second;
                codes->challenges.erase(it);  // one use, right or wrong
            }
        }
        // An empty challenge means the code was unknown or already used. Otherwise the hash of the
        // verifier must equal the stored challenge; after a mismatch the code is already gone, and
        // the sign-in must start over.
        if (challenge.empty() || base::base64url_encode(base::sha256(text("verifier"))) != challenge)
            return reply_error(res, 400, "El código de inicio de sesión no es válido o ya se usó.");
        // Called with the codes mutex released, so whatever lock the callback takes is not nested
        // inside it.
        json answer = issue_tokens();
        answer["created"] = false;
        res.set_content(answer.dump(), "application/json");
    });
}

}  // namespace tk::test
