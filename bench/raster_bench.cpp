// Raster encoding of the largest ticket (2048 x 40,000 dots, 10,240,000 bytes of bitmap, 417 bands) against
// a plain copy of its bitmap into a buffer of the same size. The encoder copies band by band into one
// buffer reserved at its final size, so it should cost little more than the copy; the ratio is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "printing/escpos.hpp"

namespace {

const tk::printing::RasterImage& largest_ticket() {
    static const tk::printing::RasterImage image = [] {
        tk::printing::RasterImage out{std::string(std::size_t(2048 / 8) * 40000, '\0'), 2048, 40000};
        for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<char>(i * 131 >> 3);
        return out;
    }();
    return image;
}

void BM_EncodeLargestTicket(benchmark::State& state) {
    const auto& image = largest_ticket();
    for (auto _ : state) {
        auto stream = tk::printing::encode_escpos_raster(image, true);
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}
BENCHMARK(BM_EncodeLargestTicket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyLargestBitmap(benchmark::State& state) {
    const auto& image = largest_ticket();
    for (auto _ : state) {
        std::string copy;
        copy.reserve(image.bytes.size() + 8 * (40000 / 96) + 24);
        copy.append(image.bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}
BENCHMARK(BM_CopyLargestBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, and each benchmark's real time per iteration kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto encode = reporter.times.find("BM_EncodeLargestTicket/real_time");
    auto copy = reporter.times.find("BM_CopyLargestBitmap/real_time");
    if (encode != reporter.times.end() && copy != reporter.times.end() && copy->second > 0)
        std::printf("ratio encode / plain copy: %.2f\n", encode->second / copy->second);
    benchmark::Shutdown();
}
