// The orchestrator's own cost of one connect and disconnect (node session, envelope, prepare,
// start, stop, node session ended) against the same calls made directly, over the same fakes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/node/connection_orchestrator.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "app/business/repositories/test_client.h"
#include "bench/common/ratio_reporter.h"
#include "support/crypto/crypto.h"

namespace {

using namespace korvix;
using business::NodeConnectResult;

const std::string kKey = "bench-key-0123456789abcdefghijkl";

std::string Envelope() {
  return business::testing::shareEnvelope(
      kKey, "vless://123e4567-e89b-12d3-a456-426614174000@127.0.0.1:443?type=tcp&security=none#n");
}

class Nodes : public business::NodeRepository {
 public:
  using NodeRepository::NodeRepository;
  // Sealed once when Nodes is built, so that cost stays out of the timed loops; each connect only
  // copies the string.
  std::string envelope = Envelope();
  // Ignores its argument and returns an already finished task, leaving no waiting for a service in
  // either measurement.
  async::Task<NodeConnectResult> connect(std::string) override {
    return async::Task<NodeConnectResult>::fromValue(NodeConnectResult{envelope});
  }
  async::Task<void> disconnect(std::string, std::int64_t) override {
    return async::Task<void>::completed();
  }
  std::int64_t credentialGeneration() const override { return 1; }
};

// Member order matters: members are built top to bottom and destroyed in reverse, and channel,
// platform, engine, nodes and orch each take something declared above them.
struct Rig {
  business::testing::ClientRig client;
  business::FakeEngineChannel channel{client.ex};
  std::shared_ptr<business::MethodChannelKorvixEngine> platform =
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, client.ex);
  business::KorvixEngine engine{platform};
  Nodes nodes{*client.client};
  business::NodeUrlDeobfuscator deob{business::ShareUrlValidator(8192), 16384,
                                     crypto::AsBytes(kKey)};
  business::ConnectionOrchestrator orch{nodes, business::KorvixConnectionFacade(engine), deob};
  Rig() {
    // Set once per Rig as defaults, so these replies serve every iteration without being queued
    // again.
    for (const char* m : {"prepare", "start", "stop"}) {
      channel.setDefault(m, business::FakeEngineChannel::Reply::success());
    }
  }
};

// The baseline: the envelope from connect is opened into the link that start needs, so those steps
// can't be reordered. The raw pointer must outlive the task.
async::Task<void> Direct(Rig* r) {
  NodeConnectResult c = co_await r->nodes.connect("hk");
  std::string link = r->deob.deobfuscate(c.nodeUrl);
  co_await r->engine.prepare();
  co_await r->engine.start("ui-1", engine_wire::RoutingMode::rule, {}, link);
  co_await r->engine.stop("stop-1");
  // The 1 equals what Nodes::credentialGeneration() returns.
  co_await r->nodes.disconnect("hk", 1);
}

async::Task<void> Orchestrated(Rig* r) {
  // Always answers true, so no iteration is reported as outdated partway through.
  auto current = [] { return true; };
  std::string link = co_await r->orch.resolveShareUrl("hk", "ui-1", current);
  co_await r->orch.startShare("ui-1", engine_wire::RoutingMode::rule, {}, link, current);
  co_await r->orch.stop("stop-1", std::string("hk"));
  co_await r->orch.endBusinessSession("hk", std::string("ui-1"));
}

void BM_DirectCalls(benchmark::State& state) {
  // Built before the loop, so setup is untimed and all iterations reuse the same fakes.
  Rig r;
  for (auto _ : state) async::runToCompletion(r.client.ex, Direct(&r));
}
BENCHMARK(BM_DirectCalls);

void BM_OrchestratedConnect(benchmark::State& state) {
  Rig r;
  for (auto _ : state) async::runToCompletion(r.client.ex, Orchestrated(&r));
}
BENCHMARK(BM_OrchestratedConnect);

}  // namespace

int main(int argc, char** argv) {
  // These strings must match the registered benchmark function names; the first is the baseline.
  return korvix::bench::RunWithRatios(argc, argv, "BM_DirectCalls", {"BM_OrchestratedConnect"});
}
