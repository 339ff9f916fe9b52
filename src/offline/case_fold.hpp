#pragma once
// Case folding of offline searches: the same Unicode-aware lower-casing on both sides of a comparison, so
// "piña" finds "PIÑA".
#include <string>
#include <string_view>

#include "offline/store.hpp"

namespace tk::offline {

// The text lower-cased by Unicode's full case mappings (root locale). Bytes that are not valid UTF-8 are
// kept as they are.
std::string fold_case(std::string_view text);
// The same into `out`, whose memory is reused.
void fold_case_into(std::string_view text, std::string& out);

// Makes the SQL function lower(X) of this connection answer with fold_case, and adds like_folded(P, X, ...),
// which answers as "lower(X) LIKE P OR ..." does, faster. False when it failed.
bool register_fold_case(Connection& conn);

}  // namespace tk::offline
