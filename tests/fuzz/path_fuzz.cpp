// The relay's path handling: decoding the segments after "/api/backend/", the allow-list, and encoding
// them again for the upstream URL. A decoded path that passes must survive encoding and decoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "base/url.hpp"
#include "server/proxy.hpp"
#include "server/router.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    (void)server::uri_path(input);
    (void)server::uri_query(input);
    (void)base::Url::parse(input);
    (void)base::percent_decode_lossy(input);
    (void)server::is_allowed_api_segment(input);

    auto segments = server::decode_path_segments(input);
    if (!segments) return 0;
    (void)server::segments_pass_repeated_decoding(*segments);
    std::string encoded = server::encode_path_segments(*segments);
    auto again = server::decode_path_segments(encoded);
    if (!again || *again != *segments) std::abort();  // encoding lost or changed a segment
    return 0;
}
