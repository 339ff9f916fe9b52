/*
 * Both readers hold the tokens' lock shared, so they may overlap each other but not an exclusive
 * writer.
 */
#include "server/session.hpp"

namespace tk::server {

std::optional<Tokens> read_session(const SessionSlot& slot) {
    std::shared_lock guard(slot.tokens_lock);
    return slot.tokens;
}

bool is_signed_in(const SessionSlot& slot) {
    std::shared_lock guard(slot.tokens_lock);
    return slot.tokens.has_value();
}

}  // namespace tk::server
