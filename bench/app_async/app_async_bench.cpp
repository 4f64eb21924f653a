// A task's whole life (created, completed, its awaiter resumed) and one step of a serial queue,
// each against the baseline of posting one callback through the same executor and running it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/async/serial_queue.h"
#include "app/async/task.h"
#include "app/async/virtual_executor.h"

namespace {

using korvix::async::Promise;
using korvix::async::SerialQueue;
using korvix::async::Task;
using korvix::async::VirtualExecutor;

Task<int> addOne(Task<int> source) {
  int v = co_await source;
  co_return v + 1;
}

void BM_PostBaseline(benchmark::State& state) {
  VirtualExecutor ex;
  int sum = 0;
  for (auto _ : state) {
    ex.post([&sum] { ++sum; });
    ex.runUntilIdle();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PostBaseline);

void BM_TaskCompleteAndResume(benchmark::State& state) {
  VirtualExecutor ex;
  int sum = 0;
  for (auto _ : state) {
    Promise<int> p;
    Task<int> awaiting = addOne(p.task());
    p.setValue(1);
    ex.runUntilIdle();
    sum += awaiting.result();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TaskCompleteAndResume);

void BM_SerialQueueStep(benchmark::State& state) {
  VirtualExecutor ex;
  SerialQueue queue;
  int sum = 0;
  for (auto _ : state) {
    Task<int> t = queue.run([] { return Task<int>::fromValue(1); });
    ex.runUntilIdle();
    sum += t.result();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SerialQueueStep);

// Keeps the time per iteration of every benchmark so the ratios can be printed at the end.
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

  void printRatios() const {
    auto base = perIteration_.find("BM_PostBaseline");
    if (base == perIteration_.end() || base->second <= 0) return;
    for (const char* name : {"BM_TaskCompleteAndResume", "BM_SerialQueueStep"}) {
      auto it = perIteration_.find(name);
      if (it == perIteration_.end()) continue;
      std::printf("ratio %s / BM_PostBaseline = %.2f\n", name, it->second / base->second);
    }
  }

 private:
  std::map<std::string, double> perIteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
