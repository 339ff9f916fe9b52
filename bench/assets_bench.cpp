// The asset path (lookup, decompression, MIME type, reply) against a bare Brotli decode of the same stream.
// The file is the updater's animation player, a real minified script of about 170 KB, stored as the build
// stores every file.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <string>
#include <vector>

#include "context/assets.hpp"
#include "server/assets.hpp"
#include "updater/page/resources.hpp"

namespace {

constexpr const char* kPath = "/assets/player-Ab12Cd34.js";

struct Stored {
    std::string content;
    std::string stream;
    tk::context::AssetRecord record;
};

const Stored& stored() {
    static const Stored value = [] {
        Stored s;
        s.content = std::string(tk::updater::animation_player());
        std::size_t size = BrotliEncoderMaxCompressedSize(s.content.size());
        s.stream.resize(size);
        BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, s.content.size(),
                              reinterpret_cast<const std::uint8_t*>(s.content.data()), &size,
                              reinterpret_cast<std::uint8_t*>(s.stream.data()));
        s.stream.resize(size);
        s.record = {kPath, s.stream.data(), static_cast<std::uint32_t>(s.stream.size()),
                    static_cast<std::uint32_t>(s.content.size())};
        return s;
    }();
    return value;
}

const tk::context::AssetRecord* lookup(std::string_view path) {
    return path == kPath ? &stored().record : nullptr;
}

void BM_AssetPath(benchmark::State& state) {
    const tk::context::EmbeddedAssetTable table(lookup, {});
    for (auto _ : state) {
        auto reply = tk::server::serve_app_asset(table, kPath);
        if (reply.body.size() != stored().content.size()) state.SkipWithError("wrong reply");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored().content.size()));
}
BENCHMARK(BM_AssetPath);

void BM_BareBrotliDecode(benchmark::State& state) {
    const auto& s = stored();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(s.content.size());
        std::size_t size = out.size();
        if (BrotliDecoderDecompress(s.stream.size(), reinterpret_cast<const std::uint8_t*>(s.stream.data()), &size,
                                    out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.content.size()));
}
BENCHMARK(BM_BareBrotliDecode);

}  // namespace

BENCHMARK_MAIN();
