#pragma once
// Social sign-in through the system browser: a one-shot loopback listener, the hosted sign-in page opened
// with a PKCE challenge and a random state, and the code it sends back redeemed at the upstream service.
// The page's one long request is answered with the outcome.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "gateway/server.hpp"
#include "replies/language.hpp"
#include "runtime/clock.hpp"
#include "server/loopback.hpp"

namespace tk::server {

struct RouteContext;

inline constexpr std::size_t kInvitationLimit = 200;
inline constexpr std::size_t kCodeLimit = 100;

// Puts the sender (or none) in the slot; a sender that was there is sent the unit value, which ends the
// sign-in waiting on it as cancelled.
void set_social_waiter(gateway::SocialWaiter& slot, std::shared_ptr<gateway::SocialChannel> sender);

// 32 bytes of the system's randomness as base64url without padding (43 characters); a failing random
// source is a fatal stop.
std::string pkce_random();
// base64url without padding of SHA-256 of the verifier (S256 of RFC 7636).
std::string pkce_challenge(std::string_view verifier);

// The browser's page after the callback: success or a link that is not from this sign-in.
std::string social_result_page(bool english, bool success);

// "web_base/desktop/sign-in?provider=..&challenge=..&state=..&port=..&lang=..[&invite=..]". A web base that
// does not make a URL is a broken build: a fatal stop.
std::string social_sign_in_url(std::string_view web_base, std::string_view provider, std::string_view challenge,
                               std::string_view state, int port, replies::RequestLanguage language,
                               const std::optional<std::string>& invitation);

// The listener's raw HTTP/1.1 answer to one request head, and the code when it was the callback of this
// sign-in (its state).
struct CallbackAnswer {
    std::string reply;
    std::optional<std::string> code;
};
CallbackAnswer answer_social_callback(std::string_view head, std::string_view state, bool english);

// Serves the listener until the callback of this sign-in brings its code (after which the main window is
// brought forward) or the listener is stopped (nullopt).
std::optional<std::string> serve_social_callback(LoopbackListener& listener, std::string_view state, bool english,
                                                 const std::function<void()>& focus_main,
                                                 std::chrono::milliseconds read_deadline);

struct SocialOptions {
    runtime::Duration timeout = std::chrono::seconds(300);  // from the browser's opening
    // Per connection of the listener: a peer that says nothing is answered 404 after it.
    std::chrono::milliseconds read_deadline = std::chrono::seconds(10);
    runtime::Clock* clock = &runtime::system_clock();
};

// The whole sign-in for the page's request body; blocks until it is over.
base::Response start_social_sign_in(gateway::Server& server, std::string_view body, replies::RequestLanguage language,
                                    const std::function<void()>& focus_main, const SocialOptions& options = {});

// POST "/auth/social/redeem" with the code and the verifier; stores the session on success.
base::Response redeem_social_code(gateway::Server& server, const std::string& code, const std::string& verifier,
                                  replies::RequestLanguage language);

// The routes "desktop/social" and "desktop/social/cancel".
base::Response social_route(RouteContext& context);
base::Response social_cancel_route(RouteContext& context);

}  // namespace tk::server
