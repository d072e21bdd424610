#pragma once
// The console table of Google Benchmark that also keeps each benchmark's real time per
// iteration (in seconds, by benchmark name), so that a benchmark can print its figures as
// ratios to a reference measured in the same run from its Finalize.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace korvane::bench_support {

class TimeCollectingReporter : public benchmark::ConsoleReporter {
 public:
  TimeCollectingReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }

 protected:
  // The real time of `name` as a ratio to that of `base`; 0 when either did not run.
  double time_ratio(const std::string& name, const std::string& base) const {
    const auto a = seconds_.find(name);
    const auto b = seconds_.find(base);
    return a == seconds_.end() || b == seconds_.end() ? 0.0 : a->second / b->second;
  }

  std::map<std::string, double> seconds_;
};

// The main of a benchmark whose figures the reporter prints: runs the benchmarks selected on
// the command line through it; 1 for an argument the library does not know.
inline int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvane::bench_support
