// The asset path through route_request (lookup, decompression, MIME type, reply) against a bare Brotli decode
// of the same stream. The file is a real minified script (the updater's animation player, about 170 KB)
// repeated to 2.3 MB, the size of a large application bundle, stored as the build stores every file.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <string>
#include <vector>

#include "context/assets.hpp"
#include "ratio.hpp"
#include "server/router.hpp"
#include "support/test_app.hpp"
#include "updater/page/resources.hpp"

namespace {

// The request URL is built from this constant and lookup compares against it, so the two always
// agree.
constexpr const char* kPath = "/assets/player-Ab12Cd34.js";
constexpr std::size_t kScriptBytes = 2'300'000;

// One asset in both forms, with the record that describes it. The record points into stream's
// buffer, so stream must not be resized or reassigned once the record is filled.
struct Stored {
    std::string content;
    std::string stream;
    tk::context::AssetRecord record;
};

const Stored& stored() {
    static const Stored value = [] {
        Stored s;
        // Whole copies are appended until the target is reached, then the excess is cut. With a
        // script of about 170,000 bytes that is 14 copies, some 2,380,000 bytes, cut to 2,300,000.
        const std::string player(tk::updater::animation_player());
        while (s.content.size() < kScriptBytes) s.content += player;
        s.content.resize(kScriptBytes);
        // size goes in as the room in the buffer and comes back as the number of bytes written, so
        // the stream is first sized for the worst case and then shrunk.
        std::size_t size = BrotliEncoderMaxCompressedSize(s.content.size());
        s.stream.resize(size);
        // The window of 22 bits (about 4 MB) is larger than the whole content, so each repeat of
        // the script can refer back to an earlier copy.
        BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, s.content.size(),
                              reinterpret_cast<const std::uint8_t*>(s.content.data()), &size,
                              reinterpret_cast<std::uint8_t*>(s.stream.data()));
        s.stream.resize(size);
        // Filled last, because it takes the stream's address and its final size. The last two
        // fields are the compressed size, then the decompressed one.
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
    // Static, because the application keeps this address and outlives the call, and the library
    // may call this function several times while it looks for an iteration count.
    static const tk::context::EmbeddedAssetTable table(lookup, {});
    static auto* test = [] {
        auto context = tk::test::TestApp::context_without_updater();
        context.assets = &table;
        return tk::test::TestApp::build(std::move(context)).release();  // lives until the process ends
    }();
    const tk::base::Request request{"GET", std::string("tk://localhost") + kPath, {}, {}};
    for (auto _ : state) {
        auto reply = tk::server::route_request(test->app(), test->server(), request);
        // The length matches only if the reply holds the decompressed script, and comparing it
        // costs next to nothing beside the decoding.
        if (reply.body.size() != stored().content.size()) state.SkipWithError("wrong reply");
        benchmark::DoNotOptimize(reply);
    }
    // Counts decompressed bytes, as the bare decode does, so the two throughputs can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored().content.size()));
}
BENCHMARK(BM_AssetPath);

void BM_BareBrotliDecode(benchmark::State& state) {
    const auto& s = stored();
    for (auto _ : state) {
        // Allocated anew in each iteration, so the reference also pays for a fresh output buffer.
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

int main(int argc, char** argv) {
    // A target of 1.10 lets the whole path take at most a tenth longer than the decode: 11 ms
    // against 10 ms is still met.
    return tk::bench::run_with_figures(argc, argv,
                                       {{"embedded 2.3 MB script through route_request / bare Brotli decode",
                                         "BM_AssetPath", "BM_BareBrotliDecode", 1.10}});
}
