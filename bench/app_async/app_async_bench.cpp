// A task's whole life (created, completed, its awaiter resumed) and one step of a serial queue,
// each against the baseline of posting one callback through the same executor and running it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/async/serial_queue.h"
#include "app/async/task.h"
#include "app/async/virtual_executor.h"
#include "bench/common/ratio_reporter.h"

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

}  // namespace

int main(int argc, char** argv) {
  return korvix::bench::RunWithRatios(argc, argv, "BM_PostBaseline",
                                      {"BM_TaskCompleteAndResume", "BM_SerialQueueStep"});
}
