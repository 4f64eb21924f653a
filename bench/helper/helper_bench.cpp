// The helper's cost of one prepare + start + stop cycle, as the plug-in drives it: three command
// lines through the handler. Over in-memory collaborators this is the helper's own work (decoding,
// the state machine, diagnostics, replies); with the core test double beside it, the same cycle
// also spawns the core twice (test load and run) and waits for its inbound.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/engine/fakes.h"
#include "engine_helper/ipc/handler.h"
#include "korvix/platform/tcp_listener.h"
#ifdef FAKECORE_PATH
#include "engine_helper/xray/core_runner_adapter.h"
#include "engine_helper/xray/runner.h"
#endif

namespace {

using namespace korvix;

constexpr char kStart[] =
    R"({"cmd":"start","opId":"ui-1","shareUrl":"vless://0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b@)"
    R"(node.example.com:443?security=tls","routingMode":"rule","routingRules":[)"
    R"("{\"type\":\"field\",\"domain\":[\"full:example.org\"],\"outboundTag\":\"direct\"}"],)"
    R"("diagnostics":true})";

ipc::HandlerOptions Quiet(diagnostics::Ring* ring) {
  ipc::HandlerOptions o;
  o.ring = ring;
  o.marker_dirs.emplace();  // no marker folders
  return o;
}

void Cycle(benchmark::State& state, ipc::Handler& handler) {
  for (auto _ : state) {
    auto a = handler.handleLine(R"({"cmd":"prepare"})");
    auto b = handler.handleLine(kStart);
    auto c = handler.handleLine(R"({"cmd":"stop","opId":"stop-1"})");
    if (!a.OK || !b.OK || !c.OK) {
      state.SkipWithError((a.Error + b.Error + c.Error).c_str());
      break;
    }
    benchmark::DoNotOptimize(c);
  }
}

void BM_CycleOverFakes(benchmark::State& state) {
  engine::fake::EngineRig rig;
  ipc::Handler handler(rig.engine(), Quiet(&rig.ring));
  Cycle(state, handler);
}
BENCHMARK(BM_CycleOverFakes);

void BM_StatusWithSnapshot(benchmark::State& state) {
  engine::fake::EngineRig rig;
  ipc::Handler handler(rig.engine(), Quiet(&rig.ring));
  (void)handler.handleLine(kStart);
  for (int i = 0; i < 200; ++i) rig.ring.Write("xray", "accepted tcp:example.org:443 [proxy]");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ipc::EncodeResponse(handler.handleLine(R"({"cmd":"status","diagnostics":true})")));
  }
}
BENCHMARK(BM_StatusWithSnapshot);

#ifdef FAKECORE_PATH
void BM_CycleWithFakecore(benchmark::State& state) {
  engine::fake::EngineRig rig;
  auto listener = platform::ListenLoopback();  // a free port for the core's SOCKS inbound
  if (!listener.ok()) {
    state.SkipWithError("no loopback port");
    return;
  }
  uint16_t port = (*listener)->Port();
  listener->reset();
  rig.assembler.config = R"({"inbounds":[{"tag":"socks-in","listen":"127.0.0.1","port":)" +
                         std::to_string(port) +
                         R"(,"protocol":"socks"},{"protocol":"tun","settings":{"name":"tun0"}}],)"
                         R"("outbounds":[{"tag":"proxy","protocol":"vless"}]})";
  xray::RunnerOptions ro;
  ro.core_path = FAKECORE_PATH;
  ro.ring = &rig.ring;
  xray::Runner runner(ro);
  xray::EngineCoreRunner core(runner);
  engine::Deps deps;
  deps.assembler = &rig.assembler;
  deps.journal = &rig.journal;
  deps.tun = &rig.tun;
  deps.core = &core;
  deps.ring = &rig.ring;
  deps.timers = &rig.timers;
  deps.exit = rig.exits.Hook();
  deps.folders = &rig.folders;
  deps.file_status = [](const std::string&) { return korvix::Error(); };
  engine::Engine engine(rig.options, std::move(deps));
  ipc::Handler handler(engine, Quiet(&rig.ring));
  Cycle(state, handler);
}
BENCHMARK(BM_CycleWithFakecore)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
