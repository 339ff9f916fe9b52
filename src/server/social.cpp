/*
 * Carries one browser sign-in from the page's request to its reply, which blocks meanwhile. The
 * request puts a sender in the server's waiter slot, opens the browser and waits on a condition
 * variable, while a second thread serves the loopback port. Code and cancellation meet in one
 * shared events record under its mutex; the clock supplies the third ending. A code is then
 * redeemed with the verifier, of which the browser was given only the challenge. Where both locks
 * are needed, the slot's is taken before the record's.
 */
#include "server/social.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/fatal.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "server/auth.hpp"
#include "server/reply.hpp"
#include "server/router.hpp"
#include "server/session.hpp"
#include "windows/app_window.hpp"

namespace tk::server {

namespace {

using nlohmann::json;

// What a waiting sign-in waits for besides the clock: the code from its listener, or the word that it was
// cancelled (its sender was sent the unit value, or dropped).
struct SignInEvents {
    // Guards code and cancelled, which the serving thread, the waiting request and a cancelling
    // request touch.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> code;
    // Can be true together with a code when the two cross; the waiting request looks at the code
    // first.
    bool cancelled = false;
};

base::Response message(int status, RequestLanguage language, std::string_view spanish) {
    return error_response(status, translate_message(language, spanish));
}

// Clears the slot only while it still holds this sign-in's sender: a newer sign-in that has registered
// since keeps its own.
void clear_own_waiter(SocialWaiter& slot, const std::weak_ptr<SocialChannel>& mine) {
    // Declared before the guard so that it is destroyed after it: the sender's destructor takes
    // the events mutex, and this way it runs with the slot already unlocked.
    std::shared_ptr<SocialChannel> dropped;
    std::lock_guard guard(slot.mutex);
    // Once a newer sign-in has replaced and destroyed this sender, lock() gives null and the slot
    // is left alone.
    if (auto own = mine.lock(); own && slot.sender == own) dropped = std::move(slot.sender);
}

// A missing, non-string, empty or over-long token counts as no invitation, and the sign-in goes on
// without it. The limit is in bytes: 200 pass, 201 do not.
std::optional<std::string> invitation_of(const json& body) {
    auto it = body.find("invite_token");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > kInvitationLimit) return std::nullopt;
    return text;
}

std::string raw_reply(std::string_view status, std::string_view body) {
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
             "Content-Length: ";
    // Counted in bytes, as the header requires, so the accented letters of the Spanish page are
    // measured right.
    reply += std::to_string(body.size());
    reply += "\r\nConnection: close\r\n\r\n";
    reply += body;
    return reply;
}

// The words are views into the text, which must outlive them. Runs of space count as one break:
// "GET  /callback HTTP/1.1\r\n" gives "GET", "/callback" and "HTTP/1.1".
std::vector<std::string_view> words_of(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    std::vector<std::string_view> words;
    for (;;) {
        auto start = text.find_first_not_of(kSpace);
        if (start == std::string_view::npos) return words;
        text.remove_prefix(start);
        auto end = text.find_first_of(kSpace);
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return words;
        text.remove_prefix(end);
    }
}

}  // namespace

// The sender end of a waiting sign-in, kept in the waiter slot.
struct SocialChannel {
    // The events must not be null, since the destructor uses them. Sharing the record keeps it
    // alive for a sender that outlasts its sign-in.
    explicit SocialChannel(std::shared_ptr<SignInEvents> events) : events(std::move(events)) {}
    ~SocialChannel() { send(); }  // a dropped sender cancels as a sent one does
    // May run twice for one sender, once by call and once from the destructor; the second only
    // sets the same flag again.
    void send() {
        std::lock_guard guard(events->mutex);
        events->cancelled = true;
        events->changed.notify_all();
    }
    std::shared_ptr<SignInEvents> events;
};

void set_social_waiter(SocialWaiter& slot, std::shared_ptr<SocialChannel> sender) {
    std::lock_guard guard(slot.mutex);
    // After the swap the parameter holds the previous sender, which is cancelled while the slot is
    // still locked. Code that holds the events mutex must therefore not take the slot's, or the
    // two could deadlock.
    std::swap(slot.sender, sender);
    if (sender) sender->send();
}

// Called once for the verifier and once for the state, so the state that travels in the URL is not
// derived from the verifier.
std::string pkce_random() {
    auto bytes = base::random_bytes(32);
    if (!bytes) base::fatal("the system's randomness");
    return base::base64url_encode(*bytes);
}

// The hash covers the 43-character text, not the 32 bytes behind it, because that text is what is
// sent when the code is redeemed.
std::string pkce_challenge(std::string_view verifier) { return base::base64url_encode(base::sha256(verifier)); }

std::string social_result_page(bool english, bool success) {
    // One of four fixed strings; nothing from the request enters the page, so nothing needs
    // escaping.
    std::string_view text = success ? (english ? "Done. You can go back to Tandeko." : "Listo. Ya puedes volver a Tandeko.")
                                    : (english ? "This link is not from this sign-in."
                                               : "Este enlace no es de este inicio de sesión.");
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tandeko</title><style>"
        "body{font-family:system-ui,sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;"
        "justify-content:center;color:#18181b;background:#fafafa}p{font-size:18px}"
        "</style></head><body><p>";
    page += text;
    page += "</p></body></html>";
    return page;
}

std::string social_sign_in_url(std::string_view web_base, std::string_view provider, std::string_view challenge,
                               std::string_view state, int port, RequestLanguage language,
                               const std::optional<std::string>& invitation) {
    std::string url = std::string(web_base) + "/desktop/sign-in";
    // Only the base and path are checked here; the values are form-encoded as they are added, and
    // the port and language need no encoding.
    if (!base::Url::parse(url)) base::fatal("the web's address parses");
    url += "?provider=" + base::form_encode(provider);
    url += "&challenge=" + base::form_encode(challenge);
    url += "&state=" + base::form_encode(state);
    url += "&port=" + std::to_string(port);
    url += std::string("&lang=") + (language == Language::en ? "en" : "es");
    if (invitation) url += "&invite=" + base::form_encode(*invitation);
    return url;
}

// With the state "xyz", "GET /callback?code=abc&state=xyz HTTP/1.1" gives 200 and the code "abc";
// another state gives 400 and no code. What is not a complete callback gets an empty 404.
CallbackAnswer answer_social_callback(std::string_view head, std::string_view state, bool english) {
    const CallbackAnswer not_found{raw_reply("404 Not Found", ""), std::nullopt};
    std::string text = base::utf8_lossy(head);
    auto words = words_of(text);
    if (words.size() < 2 || words[0] != "GET") return not_found;
    // The request target is a bare path, so a scheme and host are put in front to make it parse as
    // a URL.
    auto url = base::Url::parse("http://127.0.0.1" + std::string(words[1]));
    if (!url || url->path != "/callback") return not_found;

    std::optional<std::string> got_state, code;
    std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
    // Takes one pair per round, up to the next "&" or the end. A repeated name keeps its last
    // value, and other names are ignored.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        auto eq = pair.find('=');
        std::string name = base::form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : base::form_decode(pair.substr(eq + 1));
        if (name == "state") got_state = std::move(value);
        else if (name == "code") code = std::move(value);
    }
    if (!code || code->size() > kCodeLimit || !got_state) return not_found;
    if (*got_state != state) return {raw_reply("400 Bad Request", social_result_page(english, false)), std::nullopt};
    return {raw_reply("200 OK", social_result_page(english, true)), std::move(code)};
}

std::optional<std::string> serve_social_callback(LoopbackListener& listener, std::string_view state, bool english,
                                                 const std::function<void()>& focus_main,
                                                 std::chrono::milliseconds read_deadline) {
    std::optional<std::string> code;
    bool delivered = listener.serve(
        [&](std::string_view head) {
            auto answer = answer_social_callback(head, state, english);
            // Overwritten by each request. One without a usable code leaves nullopt and a false
            // flag, so a stray request does not end the wait for the real callback.
            code = std::move(answer.code);
            return LoopbackListener::Answer{std::move(answer.reply), code.has_value()};
        },
        read_deadline);
    if (!delivered) return std::nullopt;
    // After the browser has its page: the program comes forward while the code is redeemed.
    if (focus_main) focus_main();
    return code;
}

base::Response start_social_sign_in(Server& server, std::string_view body, RequestLanguage language,
                                    const std::function<void()>& focus_main, const SocialOptions& options) {
    // 1. The provider.
    auto parsed = base::parse_json_bounded(body);
    if (!parsed || !parsed->is_object()) return message(400, language, "Solicitud rechazada.");
    auto provider = parsed->find("provider");
    // Refused before anything is registered, so a malformed request does not cancel a sign-in that
    // is already waiting.
    if (provider == parsed->end() || !provider->is_string() || (*provider != "apple" && *provider != "google"))
        return message(400, language, "Solicitud rechazada.");
    // 2. The invitation.
    auto invitation = invitation_of(*parsed);

    // 3. Registered as the waiting sign-in; one that waited before is cancelled.
    auto events = std::make_shared<SignInEvents>();
    auto sender = std::make_shared<SocialChannel>(events);
    // A weak pointer leaves the slot as the sender's owner, so replacing the sender there destroys
    // it, yet this sign-in can still recognise its own.
    std::weak_ptr<SocialChannel> mine = sender;
    // Registered before the browser opens: a cancellation that comes in the meantime is kept in
    // the events, and the wait below finds it at once.
    set_social_waiter(server.social_waiter, std::move(sender));

    // 4-5. The listener, the verifier and the state.
    auto listener = LoopbackListener::bind();
    if (!listener) return message(500, language, "No se pudo abrir el navegador.");
    int port = listener->port();
    std::string verifier = pkce_random();
    std::string state = pkce_random();

    // 6-7. The browser.
    std::string url = social_sign_in_url(server.web_base, provider->get<std::string>(), pkce_challenge(verifier),
                                         state, port, language, invitation);
    if (!server.open_browser || !server.open_browser(url)) {
        clear_own_waiter(server.social_waiter, mine);
        return message(500, language, "No se pudo abrir el navegador.");
    }
    auto deadline = options.clock->now() + options.timeout;

    // 8. The code, a cancellation or the time-out, whichever comes first.
    bool english = language == Language::en;
    // The thread uses this function's locals by reference, so it must be joined before they go out
    // of scope.
    std::thread serving([&] {
        auto code = serve_social_callback(*listener, state, english, focus_main, options.read_deadline);
        if (!code) return;
        std::lock_guard guard(events->mutex);
        events->code = std::move(code);
        events->changed.notify_all();
    });
    std::optional<std::string> code;
    bool cancelled = false;
    {
        std::unique_lock lock(events->mutex);
        // The predicate is tested under the lock, so an event that came before the wait is not
        // missed and a spurious wake-up does not end it.
        options.clock->wait_until(lock, events->changed, deadline, [&] { return events->code || events->cancelled; });
        // Both are copied under the lock. Dropping the sender later sets the shared flag, which
        // must not turn a finished sign-in into a cancelled one, and a code arriving after this
        // point is not used.
        code = events->code;
        cancelled = events->cancelled;
    }
    // Stopping makes the serving thread return, so the join can finish; the listener is closed
    // only when that thread no longer uses it.
    listener->stop();
    serving.join();
    // Nothing answers on the port any more: the kernel must not go on accepting for it while the code is
    // redeemed.
    listener->close();

    if (code) {
        // 9. Redeemed.
        clear_own_waiter(server.social_waiter, mine);
        return redeem_social_code(server, *code, verifier, language);
    }
    // The slot needs no clearing here: whoever cancelled has already taken this sender out of it.
    if (cancelled) return message(409, language, "Se canceló el inicio de sesión.");
    clear_own_waiter(server.social_waiter, mine);
    return message(408, language, "El inicio de sesión tardó demasiado. Vuelve a intentarlo.");
}

base::Response redeem_social_code(Server& server, const std::string& code, const std::string& verifier,
                                  RequestLanguage language) {
    auto answer = post_auth_upstream(server, "/auth/social/redeem", {{"code", code}, {"verifier", verifier}}, language);
    // The error is already a finished reply and is passed on as it is.
    if (!answer) return answer.error();
    if (answer->status < 200 || answer->status > 299)
        return upstream_error_response(answer->status, answer->body, language);
    auto pair = token_pair_from_json(answer->body);
    // A success status without a usable access token becomes a 502, and the stored session stays
    // as it was.
    if (!pair || pair->access_token.empty()) return message(502, language, "Error del servidor.");
    store_tokens(server.session, tokens_from_pair(*pair, true));
    const json& body = answer->body;
    auto user = body.find("user");
    auto created = body.find("created");
    // Built from two fields, so the token fields are not copied to the page. A missing user
    // becomes null, and a missing or non-boolean "created" becomes false.
    return json_response(200, {{"user", user != body.end() ? *user : json(nullptr)},
                               {"created", created != body.end() && created->is_boolean() ? *created : json(false)}});
}

base::Response social_route(RouteContext& context) {
    // The handle is captured by value because the callback runs on the serving thread.
    return start_social_sign_in(context.server, context.request.body, context.language,
                                [handle = context.app.handle()] { windows::focus_main_window(*handle); });
}

base::Response social_cancel_route(RouteContext& context) {
    // An empty sender only takes out and cancels the one waiting; with none there, the answer is
    // the same.
    set_social_waiter(context.server.social_waiter, nullptr);
    return json_response(200, {{"ok", true}});
}

}  // namespace tk::server
