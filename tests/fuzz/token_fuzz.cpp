// The readers of stored sessions and token answers, and the user identifier of an access token. A stored
// session that reads must read back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "gateway/session.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    (void)gateway::user_id_from_token(input);
    (void)gateway::token_pair_from_text(input);
    (void)base::parse_json_unique_members(input);
    if (auto json = base::parse_json_bounded(input)) (void)gateway::token_pair_from_json(*json);

    if (auto tokens = gateway::tokens_from_json(input)) {
        auto written = gateway::tokens_to_json(*tokens);
        auto reread = gateway::tokens_from_json(written);
        if (!reread || gateway::tokens_to_json(*reread) != written) std::abort();
    }
    return 0;
}
