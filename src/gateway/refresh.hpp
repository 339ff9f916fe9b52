#pragma once
// The exchange of the refresh token for a new token pair, one at a time.
#include <optional>
#include <string_view>

#include "gateway/session.hpp"
#include "replies/language.hpp"

namespace tk::gateway {

struct Server;

struct RefreshOutcome {
    enum class Kind {
        session,          // `tokens` is the session now in force
        signed_out,       // the user is signed out now
        network_failure,  // no answer came; the session is unchanged
    };
    Kind kind;
    std::optional<Tokens> tokens;
};

// `refresh_token` is the one of the session copy the caller was working with. If the session in memory holds
// another one that is still good for more than 5 seconds, another task (or a new sign-in) has renewed it and
// that session comes back without an upstream call. Language none sends no Accept-Language.
RefreshOutcome refresh_session(Server& server, std::string_view refresh_token, replies::RequestLanguage language);

}  // namespace tk::gateway
