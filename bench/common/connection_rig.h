// The connection controller over the fake engine channel and the fake service, as the connection
// benchmarks run it: every engine command succeeds, the engine reports "Idle", and node/connect
// answers a node URL envelope of a loopback VLESS link.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "app/business/repositories/test_client.h"
#include "app/shell/connection/connection_controller.h"
#include "support/crypto/crypto.h"

namespace korvix::bench {

inline const std::string kNodeUrlKey = "bench-key-0123456789abcdefghijkl";

inline std::string nodeUrlEnvelope() {
  return business::testing::shareEnvelope(
      kNodeUrlKey,
      "vless://123e4567-e89b-12d3-a456-426614174000@127.0.0.1:443?type=tcp&security=none#n",
      std::string(16, '\x03'));
}

// Gives the controller no reason to refuse a connect: the session is ready, the user may connect
// and no node needs VIP, whatever its name.
struct ReadySession : shell::ConnectionSessionView {
  Availability availability() const override { return Availability::ready; }
  bool userMayConnect() const override { return true; }
  bool nodeNeedsVip(const std::string&) const override { return false; }
};

struct ConnectionRig {
  using Reply = business::FakeEngineChannel::Reply;
  // Declaration order matters from here on: members are built top to bottom, and later ones take
  // references or pointers to earlier ones (channel uses ex, engine uses &channel, orch uses nodes
  // and engine).
  business::testing::ClientRig client;
  async::VirtualExecutor& ex = client.ex;
  business::FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  business::NodeRepository nodes{*client.client};
  business::ConnectionOrchestrator orch{
      nodes, business::KorvixConnectionFacade(engine),
      business::NodeUrlDeobfuscator(business::ShareUrlValidator(8192), 16384,
                                    crypto::AsBytes(kNodeUrlKey))};
  business::WindowsPostStopSettle settle;
  shell::ShellEngineGeneration generation;
  // The clock captures this, so the rig must stay at its address. Time comes from the virtual
  // executor that the other parts run on.
  diag::ConnectDiagLog diag{[this] { return ex.wallNow(); }};
  std::shared_ptr<shell::ShellConnectionController> ctl;

  // `rules`: the user's stored rules, read at each connect.
  explicit ConnectionRig(business::PreferenceStore* rulesPrefs = nullptr,
                         business::MaintenanceWrites* rulesWrites = nullptr) {
    for (const char* m : {"prepare", "start", "stop"}) channel.setDefault(m, Reply::success());
    channel.setDefault("status", Reply::success(toolkit::EncodableValue("Idle")));
    // Sealed once and captured by value, so requests do not pay for sealing and the script can
    // outlive this constructor.
    const std::string env = nodeUrlEnvelope();
    client.fake.script = [env](const business::ApiHttpRequest& r) {
      if (r.uri.find("node/connect") != std::string::npos) {
        return business::FakeRequestSender::ok("{\"node_url\":\"" + env + "\"}");
      }
      return business::FakeRequestSender::ok("null");
    };
    shell::ShellConnectionDeps d{
        ex, orch, engine, settle, generation, diag, std::make_shared<ReadySession>()};
    // Rules need both pointers; with only one given, routingRules stays unset, as with none.
    if (rulesPrefs != nullptr && rulesWrites != nullptr)
      d.routingRules.emplace(*rulesPrefs, *rulesWrites);
    ctl = shell::ShellConnectionController::create(std::move(d));
  }
  // The destructor body runs before the members are destroyed, so the controller is disposed while
  // the engine, orchestrator and executor still exist.
  ~ConnectionRig() { ctl->dispose(); }

  // One connect and disconnect of the controller.
  async::Task<void> connectDisconnect() {
    // The connect is awaited to its end before disconnect is called, so the two never overlap.
    async::Task<void> up = ctl->connect("hk");
    co_await up;
    async::Task<void> down = ctl->disconnect();
    co_await down;
  }
};

}  // namespace korvix::bench
