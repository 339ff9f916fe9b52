#pragma once
// A benchmark main that prints, after the usual table, one line per figure: its name, the ratio of a measured
// benchmark's real time per unit of work to its reference measured in the same run, both times, the target
// and whether it is met. With --benchmark_repetitions=N each time is the median of the N runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace tk::bench {

struct Figure {
    std::string name;
    std::string measured;   // a benchmark name, as registered
    std::string reference;  // the same; empty for a figure that is an absolute time
    double target = 0;      // the highest ratio met, or for an absolute figure the highest time in seconds
    double measured_units = 1;  // units of work in one iteration of the measured benchmark (rows, items)
    std::string counter;  // when set, both figures are this user counter (seconds, or bytes), not the real time
    const char* unit = "us";
    double scale = 1e6;  // from the figures to `unit`
};

// The one line of a figure.
inline void print_ratio_line(const std::string& name, double measured, double reference, double target,
                             const char* unit = "us", double scale = 1e6) {
    double ratio = measured / reference;
    std::printf("figure %s: ratio %.3f (%.1f %s / %.1f %s reference), target <= %.2f: %s\n", name.c_str(), ratio,
                measured * scale, unit, reference * scale, unit, target, ratio <= target ? "met" : "NOT met");
}

inline void print_absolute_line(const std::string& name, double seconds, double target_seconds) {
    std::printf("figure %s: %.2f ms, target <= %.2f ms: %s\n", name.c_str(), seconds * 1e3, target_seconds * 1e3,
                seconds <= target_seconds ? "met" : "NOT met");
}

inline void print_unmeasured_line(const std::string& name) { std::printf("figure %s: not measured\n", name.c_str()); }

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred) continue;
            times[run.benchmark_name()].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            for (const auto& [counter, value] : run.counters)
                counters[run.benchmark_name() + "#" + counter].push_back(value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions, or 0 when the benchmark did not run.
    double seconds(const std::string& benchmark, const std::string& counter = {}) const {
        const auto& source = counter.empty() ? times : counters;
        auto found = source.find(counter.empty() ? benchmark : benchmark + "#" + counter);
        if (found == source.end() || found->second.empty()) return 0;
        auto values = found->second;
        std::sort(values.begin(), values.end());
        std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> counters;
};

inline int run_with_figures(int argc, char** argv, const std::vector<Figure>& figures) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& figure : figures) {
        double measured = reporter.seconds(figure.measured, figure.counter) / figure.measured_units;
        if (figure.reference.empty()) {
            if (measured > 0) print_absolute_line(figure.name, measured, figure.target);
            else print_unmeasured_line(figure.name);
            continue;
        }
        double reference = reporter.seconds(figure.reference, figure.counter);
        if (measured > 0 && reference > 0)
            print_ratio_line(figure.name, measured, reference, figure.target, figure.unit, figure.scale);
        else print_unmeasured_line(figure.name);
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

}  // namespace tk::bench
