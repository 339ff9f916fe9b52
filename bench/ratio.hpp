#pragma once
// A benchmark main that prints, after the usual table, the ratio of a measured benchmark's real time per
// unit of work to its reference measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tk::bench {

struct Ratio {
    std::string label;
    std::string measured;  // benchmark names, as registered
    std::string reference;
    double measured_units = 1;  // units of work in one iteration of the measured benchmark (rows, items)
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_per_iteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds_per_iteration;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& ratio : ratios) {
        auto measured = reporter.seconds_per_iteration.find(ratio.measured);
        auto reference = reporter.seconds_per_iteration.find(ratio.reference);
        if (measured == reporter.seconds_per_iteration.end() || reference == reporter.seconds_per_iteration.end() ||
            reference->second <= 0) {
            std::printf("ratio %s: not measured\n", ratio.label.c_str());
            continue;
        }
        double per_unit = measured->second / ratio.measured_units;
        std::printf("ratio %s: %.3f (%.1f us per unit / %.1f us reference)\n", ratio.label.c_str(),
                    per_unit / reference->second, per_unit * 1e6, reference->second * 1e6);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace tk::bench
