// The connection controller's own cost of one connect and disconnect (phases, op ids, engine
// lock, diagnostics lines) beside the orchestrator calls it makes, over the same fakes.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/connection_rig.h"
#include "bench/common/ratio_reporter.h"

namespace {

using namespace korvix;
using Rig = bench::ConnectionRig;

async::Task<void> OrchestratorOnly(Rig* r) {
  auto current = [] { return true; };
  std::string link = co_await r->orch.resolveShareUrl("hk", "ui-1", current);
  co_await r->orch.startShare("ui-1", engine_wire::RoutingMode::rule, {}, link, current);
  co_await r->orch.stop("stop-1", std::string("hk"));
  co_await r->orch.endBusinessSession("hk", std::string("ui-1"));
}

void BM_OrchestratorOnly(benchmark::State& state) {
  Rig r;
  for (auto _ : state) async::runToCompletion(r.ex, OrchestratorOnly(&r));
}
BENCHMARK(BM_OrchestratorOnly);

void BM_ControllerConnectDisconnect(benchmark::State& state) {
  Rig r;
  for (auto _ : state) async::runToCompletion(r.ex, r.connectDisconnect());
}
BENCHMARK(BM_ControllerConnectDisconnect);

}  // namespace

int main(int argc, char** argv) {
  return korvix::bench::RunWithRatios(argc, argv, "BM_OrchestratorOnly",
                                      {"BM_ControllerConnectDisconnect"});
}
