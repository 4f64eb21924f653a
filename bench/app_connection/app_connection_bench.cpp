// The connection controller's own cost of one connect and disconnect (phases, op ids, engine
// lock, diagnostics lines) beside the orchestrator calls it makes, over the same fakes.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/repositories/test_client.h"
#include "app/shell/connection/connection_controller.h"
#include "bench/common/ratio_reporter.h"
#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/json/json.h"

namespace {

using namespace korvix;
using business::FakeEngineChannel;
using Reply = FakeEngineChannel::Reply;

const std::string kKey = "bench-key-0123456789abcdefghijkl";

std::string Envelope() {
  json::Record plain = json::Record::object();
  plain["share_url"] =
      "vless://123e4567-e89b-12d3-a456-426614174000@127.0.0.1:443?type=tcp&security=none#n";
  std::string iv(16, '\x03');
  auto cipher = crypto::Aes256CbcEncrypt(crypto::AsBytes(kKey), crypto::AsBytes(iv),
                                         crypto::AsBytes(json::Marshal(plain).value()));
  json::Record env = json::Record::object();
  env["iv"] = base64::Std().Encode(iv);
  env["value"] = base64::Std().Encode(std::string(cipher->begin(), cipher->end()));
  return base64::Std().Encode(json::Marshal(env).value());
}

struct Session : shell::ConnectionSessionView {
  Availability availability() const override { return Availability::ready; }
  bool userMayConnect() const override { return true; }
  bool nodeNeedsVip(const std::string&) const override { return false; }
};

struct Rig {
  app::testing::ClientRig client;
  async::VirtualExecutor& ex = client.ex;
  FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  app::NodeRepository nodes{*client.client};
  app::ConnectionOrchestrator orch{
      nodes, app::KorvixConnectionFacade(engine),
      app::NodeUrlDeobfuscator(app::ShareUrlValidator(8192), 16384, crypto::AsBytes(kKey))};
  business::WindowsPostStopSettle settle;
  shell::ShellEngineGeneration generation;
  diag::ConnectDiagLog diag{[this] { return ex.wallNow(); }};
  std::shared_ptr<shell::ShellConnectionController> ctl;

  Rig() {
    for (const char* m : {"prepare", "start", "stop"}) channel.setDefault(m, Reply::success());
    channel.setDefault("status", Reply::success(toolkit::EncodableValue("Idle")));
    const std::string env = Envelope();
    client.fake.script = [env](const app::ApiHttpRequest& r) {
      if (r.uri.find("node/connect") != std::string::npos) {
        return app::FakeRequestSender::ok("{\"node_url\":\"" + env + "\"}");
      }
      return app::FakeRequestSender::ok("null");
    };
    shell::ShellConnectionDeps d{
        ex, orch, engine, settle, generation, diag, std::make_shared<Session>()};
    d.readProxyMode = [] { return std::string("rule"); };
    d.readRoutingRules = [] { return std::vector<std::string>{}; };
    ctl = shell::ShellConnectionController::create(std::move(d));
  }
  ~Rig() { ctl->dispose(); }
};

async::Task<void> OrchestratorOnly(Rig* r) {
  auto current = [] { return true; };
  std::string link = co_await r->orch.resolveShareUrl("hk", "ui-1", current);
  co_await r->orch.startShare("ui-1", "rule", {}, link, current);
  co_await r->orch.stop("stop-1", std::string("hk"));
  co_await r->orch.endBusinessSession("hk", std::string("ui-1"));
}

async::Task<void> ConnectDisconnect(Rig* r) {
  async::Task<void> up = r->ctl->connect("hk");
  co_await up;
  async::Task<void> down = r->ctl->disconnect();
  co_await down;
}

void BM_OrchestratorOnly(benchmark::State& state) {
  Rig r;
  for (auto _ : state) async::runToCompletion(r.ex, OrchestratorOnly(&r));
}
BENCHMARK(BM_OrchestratorOnly);

void BM_ControllerConnectDisconnect(benchmark::State& state) {
  Rig r;
  for (auto _ : state) async::runToCompletion(r.ex, ConnectDisconnect(&r));
}
BENCHMARK(BM_ControllerConnectDisconnect);

}  // namespace

int main(int argc, char** argv) {
  return korvix::bench::RunWithRatios(argc, argv, "BM_OrchestratorOnly",
                                      {"BM_ControllerConnectDisconnect"});
}
