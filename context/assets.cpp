#include "context/assets.hpp"

#include <brotli/decode.h>

namespace tk::context {

std::optional<std::string> decompress_record(const AssetRecord& record) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string out;
    bool ok = false;
    // The content size is known, so the buffer is allocated once and never grown. A stream that wants to
    // write more or fewer bytes, or that is followed by other bytes, is not the stored file.
    // (The size handed to the callback is not used: libstdc++ 12 passes the capacity it allocated.)
    const std::size_t capacity = record.content_size;
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
        std::size_t available_in = record.size;
        auto next_in = reinterpret_cast<const std::uint8_t*>(record.data);
        std::size_t available_out = capacity;
        auto next_out = reinterpret_cast<std::uint8_t*>(buffer);
        auto result =
            BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && available_out == 0) {
            // A full buffer stops the decoder before it reads the closing meta-block; let it finish into a
            // spare byte, which a stream of the recorded size never writes.
            std::uint8_t spare;
            std::size_t spare_out = 1;
            auto spare_next = &spare;
            result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &spare_out, &spare_next,
                                                   nullptr);
            if (spare_out == 0) result = BROTLI_DECODER_RESULT_ERROR;
        }
        ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && available_out == 0;
        return ok ? capacity : 0;
    });
    BrotliDecoderDestroyInstance(decoder);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
    const AssetRecord* record = find(path);
    if (!record) return std::nullopt;
    return decompress_record(*record);
}

std::vector<std::string_view> EmbeddedAssetTable::script_hashes(std::string_view) const {
    return {script_hashes_.begin(), script_hashes_.end()};
}

}  // namespace tk::context
