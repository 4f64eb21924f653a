// A console reporter that keeps what each benchmark measured (real time per iteration and its
// "bytes_per_second" counter), so a program can print its measured code's ratio to the baseline
// it ran beside.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korvix::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) keep(r);
    ConsoleReporter::ReportRuns(runs);
  }

  // What a benchmark that ran measured, looked up by its full name ("BM_Fetch/200/real_time")
  // or by its function's ("BM_Fetch"); 0 when it did not run. With repetitions the median
  // stands for them, otherwise the one run.
  //
  // Real time per iteration, in the benchmark's own unit.
  double time(const std::string& name) const { return find(name).time; }
  // Real time per iteration in microseconds, whatever the benchmark's unit.
  double microseconds(const std::string& name) const { return find(name).microseconds; }
  // The "bytes_per_second" counter.
  double bytesPerSecond(const std::string& name) const { return find(name).bytesPerSecond; }

  // Each function's real time per iteration, by function name.
  std::map<std::string, double> functionTimes() const {
    std::map<std::string, double> out;
    for (const auto& [name, kept] : byFunction_) out[name] = kept.time;
    return out;
  }

  // Prints "ratio <measured> / <baseline> = x" when both ran.
  void printRatio(const std::string& measured, const std::string& baseline) const {
    const double m = time(measured), b = time(baseline);
    if (m > 0 && b > 0)
      std::printf("ratio %s / %s = %.2f\n", measured.c_str(), baseline.c_str(), m / b);
  }

 private:
  struct Kept {
    double time = 0;
    double microseconds = 0;
    double bytesPerSecond = 0;
    bool median = false;
  };

  void keep(const Run& r) {
    if (r.error_occurred) return;
    const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    if (!median && r.run_type != Run::RT_Iteration) return;
    Kept k;
    k.time = r.GetAdjustedRealTime();
    k.microseconds = k.time * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    if (auto c = r.counters.find("bytes_per_second"); c != r.counters.end()) {
      k.bytesPerSecond = c->second.value;
    }
    k.median = median;
    put(byRun_, r.run_name.str(), k);
    put(byFunction_, r.run_name.function_name, k);
  }

  // A median is never replaced by a single run of the same name.
  static void put(std::map<std::string, Kept>& to, const std::string& name, const Kept& k) {
    auto it = to.find(name);
    if (it != to.end() && it->second.median && !k.median) return;
    to[name] = k;
  }

  Kept find(const std::string& name) const {
    if (auto it = byRun_.find(name); it != byRun_.end()) return it->second;
    if (auto it = byFunction_.find(name); it != byFunction_.end()) return it->second;
    return Kept{};
  }

  std::map<std::string, Kept> byRun_;
  std::map<std::string, Kept> byFunction_;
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
