// The loopback listener's answer to one request head of the browser. Every answer is a whole raw HTTP/1.1
// reply, and a code is only ever taken from a callback that carries this sign-in's state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/social.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view head(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view state = "0123456789abcdef0123456789abcdef";
    auto answer = server::answer_social_callback(head, state, size % 2 == 0);
    if (!answer.reply.starts_with("HTTP/1.1 ")) std::abort();
    if (answer.code && head.find(state) == std::string_view::npos) std::abort();
    return 0;
}
