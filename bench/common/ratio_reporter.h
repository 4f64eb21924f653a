// A console reporter that keeps each benchmark's time per iteration, so a program can print its
// measured code's ratio to the baseline it ran beside.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korvix::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        perIteration_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Real time per iteration of a benchmark that ran; 0 when it did not.
  double time(const std::string& name) const {
    auto it = perIteration_.find(name);
    return it == perIteration_.end() ? 0.0 : it->second;
  }

  // Prints "ratio <measured> / <baseline> = x" when both ran.
  void printRatio(const std::string& measured, const std::string& baseline) const {
    const double m = time(measured), b = time(baseline);
    if (m > 0 && b > 0)
      std::printf("ratio %s / %s = %.2f\n", measured.c_str(), baseline.c_str(), m / b);
  }

 private:
  std::map<std::string, double> perIteration_;
};

// The usual main: run every benchmark, then print each measured one's ratio to the baseline.
inline int RunWithRatios(int argc, char** argv, const std::string& baseline,
                         const std::vector<std::string>& measured) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& m : measured) reporter.printRatio(m, baseline);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvix::bench
