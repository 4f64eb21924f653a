/*
 * Checks that the orchestrator pairs node connects with the right disconnects and drops work its
 * caller no longer wants. A Rig joins it to two fakes: scripted endpoints that log connects and
 * disconnects, and an engine channel that records method names. Tests pass a callback that says
 * whether the call is still current, in some cases flip its answer while a call is held open, then
 * compare the log or the method list. Work runs on the client rig's executor, so a test must drive
 * that executor before it looks at a result.
 */
#include "app/business/node/connection_orchestrator.h"

#include <gtest/gtest.h>

#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/repositories/test_client.h"

namespace korvix::business {
namespace {

using business::FakeEngineChannel;

// The node endpoints as the orchestrator sees them, scripted, with a log of calls.
class ScriptedNodes : public NodeRepository {
 public:
  using NodeRepository::NodeRepository;
  std::vector<std::string> log;
  // Must be set before a test reaches connect(), because calling an empty std::function throws.
  std::function<async::Task<NodeConnectResult>()> onConnect;
  std::int64_t generation = 1;
  async::Task<NodeConnectResult> connect(std::string key) override {
    // Logged before the reply is made, so an attempt shows even while its task is still pending.
    log.push_back("connect " + key);
    return onConnect();
  }
  async::Task<void> disconnect(std::string key, std::int64_t g) override {
    log.push_back("disconnect " + key + " g" + std::to_string(g));
    return async::Task<void>::completed();
  }
  std::int64_t credentialGeneration() const override { return generation; }
};

// Member order matters: each later member is built from ones declared above it.
struct Rig {
  testing::ClientRig client;
  FakeEngineChannel channel{client.ex};
  std::shared_ptr<business::MethodChannelKorvixEngine> platform =
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, client.ex);
  ScriptedNodes nodes{*client.client};
  ConnectionOrchestrator orch{nodes, KorvixConnectionFacade(business::KorvixEngine(platform))};
  Rig() {
    channel.setDefault("prepare", FakeEngineChannel::Reply::success());
    channel.setDefault("start", FakeEngineChannel::Reply::success());
    channel.setDefault("stop", FakeEngineChannel::Reply::success());
  }
};

TEST(Orchestrator, NotCurrentSendsNothing) {
  Rig r;
  // The callback is false from the start, so no session is opened and there is none to release.
  auto url = async::runToCompletion(r.client.ex,
                                    r.orch.resolveShareUrl("hk", "ui-1", [] { return false; }));
  EXPECT_EQ(url, "");
  EXPECT_TRUE(r.nodes.log.empty());
}

TEST(Orchestrator, UndecryptableEnvelopeReleasesTheSession) {
  Rig r;
  // The connect succeeds, so a session exists by the time the envelope fails to open; the log must
  // then show its disconnect.
  r.nodes.onConnect = [] {
    return async::Task<NodeConnectResult>::fromValue(NodeConnectResult{"bm90IGFuIGVudmVsb3Bl"});
  };
  auto t = r.orch.resolveShareUrl("hk", "ui-1", [] { return true; });
  EXPECT_THROW(async::runToCompletion(r.client.ex, t), NodeUrlException);
  EXPECT_EQ(r.nodes.log, (std::vector<std::string>{"connect hk", "disconnect hk g1"}));
}

TEST(Orchestrator, SupersededDuringConnect) {
  // Both turns lose currency during the connect. With the generation still 1 the new session is
  // released as g1; once it is 2 no disconnect may go out.
  for (bool signedOut : {false, true}) {
    Rig r;
    bool current = true;
    auto pending = std::make_shared<async::Promise<NodeConnectResult>>();
    r.nodes.onConnect = [pending] { return pending->task(); };
    auto t = r.orch.resolveShareUrl("hk", "ui-1", [&] { return current; });
    // Brings the call up to the pending connect, so that currency is lost after the request went
    // out.
    r.client.ex.runUntilIdle();
    current = false;
    if (signedOut) r.nodes.generation = 2;
    pending->setValue(NodeConnectResult{"x"});
    EXPECT_EQ(async::runToCompletion(r.client.ex, t), "");
    if (signedOut) {
      EXPECT_EQ(r.nodes.log, (std::vector<std::string>{"connect hk"}));
    } else {
      EXPECT_EQ(r.nodes.log, (std::vector<std::string>{"connect hk", "disconnect hk g1"}));
    }
  }
}

TEST(Orchestrator, StopEndsTheOwnersSessionOnly) {
  Rig r;
  r.nodes.onConnect = [] {
    return async::Task<NodeConnectResult>::fromValue(NodeConnectResult{"x"});
  };
  bool current = true;
  auto t = r.orch.resolveShareUrl("hk", "ui-1", [&] { return current; });
  EXPECT_THROW(async::runToCompletion(r.client.ex, t), NodeUrlException);  // "x" is no envelope
  // The failed resolve leaves its own entries; clearing them isolates what the stops send. ui-1
  // still counts as the owner of hk afterwards.
  r.nodes.log.clear();
  async::runToCompletion(r.client.ex, r.orch.stop("stop-9", std::string("hk")));
  r.client.ex.runUntilIdle();
  EXPECT_TRUE(r.nodes.log.empty());  // another owner's session stays
  async::runToCompletion(r.client.ex, r.orch.stop("ui-1", std::string("hk")));
  r.client.ex.runUntilIdle();
  EXPECT_EQ(r.nodes.log, (std::vector<std::string>{"disconnect hk g1"}));
  r.nodes.log.clear();
  // An empty key leads to no disconnect, though the engine is still stopped.
  async::runToCompletion(r.client.ex, r.orch.stop("ui-1", std::string("")));
  r.client.ex.runUntilIdle();
  EXPECT_TRUE(r.nodes.log.empty());
  async::runToCompletion(r.client.ex, r.orch.endBusinessSession("jp"));  // no owner: always
  EXPECT_EQ(r.nodes.log, (std::vector<std::string>{"disconnect jp g1"}));
  // One engine stop for each stop() call, even the one by another owner; endBusinessSession adds
  // none.
  EXPECT_EQ(r.channel.methods(), (std::vector<std::string>{"stop", "stop", "stop"}));
}

TEST(Orchestrator, StartWaitsForPrepareAndChecksCurrency) {
  Rig r;
  bool current = true;
  r.channel.script("prepare", FakeEngineChannel::Reply::hold());
  auto t = r.orch.startShare("ui-1", engine_wire::RoutingMode::rule, {}, "vless://x",
                             [&] { return current; });
  r.client.ex.runUntilIdle();
  // Currency is lost while prepare is held, so its later success must not lead to a start.
  current = false;
  r.channel.answer(r.channel.heldCalls().at(0), FakeEngineChannel::Reply::success());
  async::runToCompletion(r.client.ex, t);
  EXPECT_EQ(r.channel.methods(), std::vector<std::string>{"prepare"});
  current = true;
  async::runToCompletion(
      r.client.ex, r.orch.startShare("ui-2", engine_wire::RoutingMode::global, {"{}"}, "vless://x",
                                     [&] { return current; }));
  // The list is cumulative: one prepare from ui-1, then prepare and start from ui-2.
  EXPECT_EQ(r.channel.methods(), (std::vector<std::string>{"prepare", "prepare", "start"}));
}

}  // namespace
}  // namespace korvix::business
