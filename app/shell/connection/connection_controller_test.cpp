/*
 * Drives a ShellConnectionController against a fake engine channel, a scripted service and a
 * virtual clock, and checks what a user and a support log would see. A Rig wires the controller to
 * these fakes; a test scripts replies, starts connect, reconnect, disconnect or recovery, and lets
 * the executor run. It then compares the record, the ordered engine commands, the service requests
 * and the diagnostic lines. Op ids carry a running number, so the logs also show which attempt
 * sent which command. Replies can be held back, which lets a test put a disconnect or a second
 * call in the middle of a pending step.
 */
#include "app/shell/connection/connection_controller.h"

#include <gtest/gtest.h>

#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "app/business/repositories/test_client.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/gen/translations.h"
#include "support/crypto/crypto.h"

namespace korvix::shell {
namespace {

using business::FakeEngineChannel;
using Reply = FakeEngineChannel::Reply;
using Phase = ShellConnectionPhase;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

const std::string kKey = "0123456789abcdefghijklmnopqrstuv";
const std::string kUuid = "9b1f3c7e-5d2a-4e8b-a6c4-7f0e2d9c1b35";
// The host and port come back in the "entry host=... port=..." diagnostic line, and the export
// test searches its output for the id and the pbk value. Changing a part here means changing those
// expectations too.
const std::string kLink =
    "vless://" + kUuid + "@edge.example.net:8443?type=tcp&security=reality&pbk=PbKzz91&sid=5ee1";

// The service's side of the node URL envelope.
std::string envelopeFor(const std::string& link) {
  return business::testing::shareEnvelope(kKey, link);
}

// The Rig shares this object with the controller, so a test can change the fields after the
// controller exists and the next connect or reconnect sees the new answer. The defaults let every
// node through.
struct Session : ConnectionSessionView {
  Availability availability_ = Availability::ready;
  bool mayConnect = true;
  std::set<std::string> vipOnly;
  Availability availability() const override { return availability_; }
  bool userMayConnect() const override { return mayConnect; }
  bool nodeNeedsVip(const std::string& k) const override { return vipOnly.count(k) != 0; }
};

// "ui-<time>-3" as "ui-3": the time part differs per run.
std::string stripTime(const std::string& id) {
  // Keeps the prefix and what follows the last dash, so "stop-<time>-4" becomes "stop-4". Fixed
  // ids pass unchanged: "ui-stop" has its last dash inside the prefix and comes out as "ui-stop",
  // while "residual-cleanup" and "recover" match neither prefix.
  for (const char* p : {"ui-", "stop-"}) {
    if (id.rfind(p, 0) == 0) {
      const auto dash = id.rfind('-');
      return std::string(p) + id.substr(dash + 1);
    }
  }
  return id;
}

// Members are built from top to bottom and several initializers use earlier ones: ex refers into
// client, the engine points at channel, and orch takes nodes and engine. Reordering them would
// hand out references to objects not yet built. The lambdas capture this, so a Rig must stay where
// it was constructed.
struct Rig {
  business::testing::ClientRig client;
  async::VirtualExecutor& ex = client.ex;
  FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  business::NodeRepository nodes{*client.client};
  business::ConnectionOrchestrator orch{
      nodes, business::KorvixConnectionFacade(engine),
      business::NodeUrlDeobfuscator(business::ShareUrlValidator(8192), 16384,
                                    crypto::AsBytes(kKey))};
  business::WindowsPostStopSettle settle;
  ShellEngineGeneration generation;
  diag::ConnectDiagLog diag{[this] { return ex.wallNow(); }};
  std::shared_ptr<Session> session = std::make_shared<Session>();
  business::FakePreferenceFile prefsFile;
  std::unique_ptr<business::FakePreferenceStore> prefs =
      business::FakePreferenceStore::open(prefsFile).value();
  business::MaintenanceWrites writes;
  std::vector<ShellConnectionState> history;
  std::vector<std::string> console;
  std::shared_ptr<ShellConnectionController> ctl;
  async::Subscription sub;

  explicit Rig(std::string link = kLink) {
    // These defaults answer the calls a test has not scripted. A reply given with script() is used
    // up by one call, in the order scripted, and after that the default answers again.
    channel.setDefault("prepare", Reply::success());
    channel.setDefault("start", Reply::success());
    channel.setDefault("reload", Reply::success());
    channel.setDefault("stop", Reply::success());
    // "Idle" makes the orphan check at the start of a connect find nothing to clean up. The engine
    // watch would read the same word as a lost engine, so tests that move the clock while
    // connected change this default first.
    channel.setDefault("status", Reply::success(EncodableValue("Idle")));
    channel.setDefault("recoverNetwork",
                       Reply::success(EncodableValue("ok markers=0 dns=flushed")));
    const std::string env = envelopeFor(link);
    // The envelope is captured by value because the constructor's local is gone when the first
    // request arrives. "node/disconnect" does not contain "node/connect", so it falls through to
    // the plain "null" answer like other requests.
    client.fake.script = [env](const business::ApiHttpRequest& r) {
      if (r.uri.find("node/connect") != std::string::npos) {
        return business::FakeRequestSender::ok("{\"node_url\":\"" + env + "\"}");
      }
      return business::FakeRequestSender::ok("null");
    };
    ShellConnectionDeps d{ex, orch, engine, settle, generation, diag, session};
    d.nodeTitle = [](const std::string& k) { return std::optional<std::string>("Node " + k); };
    d.apiEnvironmentName = [] { return std::string("prod"); };
    d.readDeviceId = [] { return std::string("kx-device-1"); };
    d.readAppVersion = [] { return std::string("1.0.0"); };
    d.proxyMode.emplace(*prefs, writes);
    d.routingRules.emplace(*prefs, writes);
    d.networkType = [] { return async::Task<std::string>::fromValue("wifi"); };
    d.debugLine = [this](const std::string& line) { console.push_back(line); };
    ctl = ShellConnectionController::create(std::move(d));
    // Collects intermediate states too, for phases or flags that are set and gone again before a
    // test can look at the record.
    sub = ctl->state().subscribe([this](const ShellConnectionState& s) { history.push_back(s); });
  }
  ~Rig() {
    // One test drops the controller itself, hence the null check. Another has already called
    // dispose(), so a second call must do no harm. This body runs before the members are
    // destroyed, so the channel and executor still exist while the controller shuts down.
    if (ctl) ctl->dispose();
  }

  void run(const async::Task<void>& t) { async::runToCompletion(ex, t); }
  // Engine commands with their op ids, "status" left out unless asked.
  std::vector<std::string> engineLog(bool withStatus = false) const {
    // A command without an op id appears as its bare name, like "prepare". The mere presence of
    // the retireProcess argument adds " retire"; its value is not looked at. Calls still held
    // without an answer are listed as well, since the log shows what was sent.
    std::vector<std::string> out;
    for (const auto& c : channel.calls()) {
      if (c.method == "status" && !withStatus) continue;
      std::string s = c.method;
      if (const auto* m = c.arguments.GetIf<EncodableMap>()) {
        auto it = m->find(EncodableValue("opId"));
        if (it != m->end()) s += " " + stripTime(it->second.Get<std::string>());
        auto r = m->find(EncodableValue("retireProcess"));
        if (r != m->end()) s += " retire";
      }
      out.push_back(s);
    }
    return out;
  }
  // Counts calls sent, whether they succeeded, failed or are still held. Adding the comparison
  // works because true counts as 1.
  size_t count(const std::string& method) const {
    size_t n = 0;
    for (const auto& c : channel.calls()) n += c.method == method;
    return n;
  }
  // Service requests as "connect hk" / "disconnect hk".
  std::vector<std::string> apiLog() const {
    std::vector<std::string> out;
    for (const auto& r : client.fake.requests()) {
      // "node/" is five characters, so the text after it is the action name: a URI ending in
      // "node/connect" with key hk gives "connect hk". Requests to other paths, or without a body,
      // are skipped.
      const auto slash = r.uri.find("node/");
      if (slash == std::string::npos || !r.body) continue;
      out.push_back(r.uri.substr(slash + 5) + " " + r.body->at("key").get<std::string>());
    }
    return out;
  }
  std::vector<std::string> diagLines() const {
    // Empty when no session has been recorded yet. It shows the latest session only, so a test
    // that expects a line from an earlier attempt has to walk diag.sessions() itself.
    const auto* s = diag.latestForShare();
    return s ? std::vector<std::string>(s->lines.begin(), s->lines.end())
             : std::vector<std::string>{};
  }
  bool sawPhase(Phase p) const {
    for (const auto& s : history)
      if (s.phase == p) return true;
    return false;
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
  // calling test. A successful call uses op id number 1 in a fresh Rig, which is why later
  // expectations begin with "start ui-1".
  void connectOk(const std::string& key = "hk") {
    run(ctl->connect(key));
    ASSERT_EQ(ctl->record().phase, Phase::connected);
    channel.calls();
  }
};

// Matches a fragment anywhere in a line, so "connect c" would also be found in "disconnect c". For
// checks that something is absent this makes the test stricter.
bool hasLine(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// Pins the order of a plain connect: the status question for a leftover engine, two prepares, then
// the start with the attempt's op id. The later tests leave out "status" and build on this same
// sequence.
TEST(ShellConnection, ConnectsAndRecordsTheAttempt) {
  Rig r;
  r.run(r.ctl->connect("hk"));
  const auto& rec = r.ctl->record();
  EXPECT_EQ(rec.phase, Phase::connected);
  EXPECT_EQ(rec.activeNodeKey, "hk");
  EXPECT_EQ(stripTime(rec.opId.value()), "ui-1");
  EXPECT_FALSE(rec.errorCode);
  EXPECT_EQ(r.engineLog(true),
            (std::vector<std::string>{"status", "prepare", "prepare", "start ui-1"}));
  EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk"}));
  EXPECT_EQ(r.ctl->connectedRoutingMode(), engine_wire::RoutingMode::rule);
  const auto lines = r.diagLines();
  for (const char* l : {"phase=reap ok", "phase=enginePrime ok",
                        "entry host=edge.example.net port=8443", "phase=routingMode mode=rule",
                        "phase=startShare ok", "end outcome=connected", "env networkType=wifi"}) {
    EXPECT_TRUE(hasLine(lines, l)) << l;
  }
  // Busy phases refuse a second connect outright.
  r.ctl->state().set(rec.copyWith({.phase = Phase::disconnecting}));
  r.run(r.ctl->connect("jp"));
  // The phase was written straight into the state, with no real disconnect running, so the busy
  // phase alone has to turn the connect away. The one start counted is that of the first connect.
  EXPECT_EQ(r.count("start"), 1u);
}

// The stored mode and rules go to the engine as the routing page shows them: the exact text
// "global" only, and an unreadable stored rule drops only itself.
TEST(ShellConnection, StartsWithTheStoredRoutingChoices) {
  // The preferences are written after the Rig has created its controller, so a connect must read
  // the stores when it runs and not rely on values taken at creation.
  struct Case {
    const char* stored;
    engine_wire::RoutingMode mode;
  };
  for (const Case& c : {Case{"global", engine_wire::RoutingMode::global},
                        Case{"Global", engine_wire::RoutingMode::rule},
                        Case{"rule", engine_wire::RoutingMode::rule}}) {
    Rig r;
    ASSERT_TRUE(r.prefs->setString(business::ProxyModeStore::kKey, c.stored));
    ASSERT_TRUE(r.prefs->setString(
        business::RoutingRulesStore::kKey,
        R"([{"id":"1","enabled":true,"mode":"domainSuffix","target":" a.test ","outbound":"direct"},)"
        R"({"id":"2","mode":"nonsense"},)"
        R"({"id":"3","enabled":true,"mode":"ipCidr","target":"10.0.0.0/8","outbound":"block"}])"));
    r.run(r.ctl->connect("hk"));
    ASSERT_EQ(r.ctl->record().phase, Phase::connected) << c.stored;
    EXPECT_EQ(r.ctl->connectedRoutingMode(), c.mode) << c.stored;
    const auto& args = r.channel.lastArguments("start").Get<EncodableMap>();
    const auto mode = args.find(EncodableValue("routingMode"));
    // The engine gets a routingMode argument only for global mode; for rule mode the key is left
    // out altogether. "Global" with a capital letter counts as rule and so must not send it
    // either.
    EXPECT_EQ(mode != args.end(), c.mode == engine_wire::RoutingMode::global) << c.stored;
    const auto& rules = args.at(EncodableValue("routingRules")).Get<toolkit::EncodableList>();
    // Three entries are stored and the second has a mode that does not exist, so two are left and
    // the third moves up to index 1. The first also shows the blanks around its target being cut:
    // " a.test " arrives as "domain:a.test".
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_NE(rules[0].Get<std::string>().find("domain:a.test"), std::string::npos);
    EXPECT_NE(rules[1].Get<std::string>().find("10.0.0.0/8"), std::string::npos);
  }
}

// A status of "Failed" before the connect means an engine was left behind, and it has to be
// stopped before anything is prepared. If that stop fails, the connect gives up there: no prepare
// or start follows, and the record ends idle with an error code, not in the failed phase.
TEST(ShellConnection, ReapsAnOrphanEngineFirst) {
  for (bool stopFails : {false, true}) {
    Rig r;
    r.channel.script("status", Reply::success(EncodableValue("Failed")));
    if (stopFails) r.channel.script("stop", Reply::error("stop", "helper gone"));
    r.run(r.ctl->connect("hk"));
    EXPECT_TRUE(r.sawPhase(Phase::disconnecting));
    if (!stopFails) {
      EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"stop residual-cleanup", "prepare",
                                                         "prepare", "start ui-1"}));
      EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    } else {
      EXPECT_EQ(r.engineLog(), std::vector<std::string>{"stop residual-cleanup"});
      EXPECT_EQ(r.ctl->record().phase, Phase::idle);
      EXPECT_EQ(r.ctl->record().errorCode, "connect_failed");
      EXPECT_TRUE(hasLine(r.diagLines(), "end outcome=failed code=connect_failed"));
    }
    EXPECT_FALSE(hasLine(r.apiLog(), "disconnect"));  // the reap ends no business session
  }
}

// An unanswered status question must not block connecting, so the error is noted and the connect
// goes on without a stop. The diagnostic line carries the reply's message, "pipe", and not its
// code.
TEST(ShellConnection, StatusFailureMeansNoOrphan) {
  Rig r;
  r.channel.script("status", Reply::error("ENGINE_IPC", "pipe"));
  r.run(r.ctl->connect("hk"));
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1"}));
  EXPECT_TRUE(hasLine(r.diagLines(), "ignored step=reapStatus err=pipe"));
}

// The mapped code depends on both the reply's code and its text. The dismissed-prompt message
// gives elevation_dismissed under ENGINE_SPAWN but engine_unavailable under ENGINE_IPC, and the
// same launch text under "assets" gives plain connect_failed.
TEST(ShellConnection, PrepareFailureStopsAndMapsTheCode) {
  struct Case {
    const char* code;
    const char* message;
    const char* mapped;
  };
  // Linux's reasons that the helper could not be elevated get codes of their own; any other
  // launch failure, Windows' included, is the engine being unavailable.
  for (const Case& c : {
           Case{"ENGINE_SPAWN", "could not launch", "engine_unavailable"},
           Case{"ENGINE_IPC", "could not launch", "engine_unavailable"},
           Case{"assets", "could not launch", "connect_failed"},
           Case{"ENGINE_SPAWN", "Windows VPN requires an administrator account",
                "engine_unavailable"},
           Case{"ENGINE_SPAWN",
                "pkexec is not installed (the pkexec and polkitd packages start the engine)",
                "elevation_missing"},
           Case{"ENGINE_SPAWN", "the authentication prompt was dismissed (pkexec)",
                "elevation_dismissed"},
           Case{"ENGINE_SPAWN",
                "the system refused to start the VPN engine (pkexec: not authorized)",
                "elevation_refused"},
           Case{"ENGINE_IPC", "the authentication prompt was dismissed (pkexec)",
                "engine_unavailable"},
           Case{"recovery_damaged", "network recovery unverified", "recovery_damaged"},
       }) {
    SCOPED_TRACE(c.message);
    Rig r;
    r.channel.script("prepare", Reply::error(c.code, c.message));
    r.run(r.ctl->connect("hk"));
    EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "stop ui-1"})) << c.code;
    EXPECT_EQ(r.ctl->record().phase, Phase::failed);
    EXPECT_EQ(r.ctl->record().errorCode, c.mapped);
    // The node/disconnect request may still be queued when the connect's task ends, so the
    // executor is drained before the service log is read. There is no "connect hk" in that log,
    // because the engine is prepared before the service is asked for a node URL.
    r.ex.runUntilIdle();
    EXPECT_EQ(r.apiLog(), std::vector<std::string>{"disconnect hk"});
    // The trailing " err=" closes the code in the fragment, so a longer code that merely begins
    // with the expected one would not match.
    EXPECT_TRUE(
        hasLine(r.diagLines(), std::string("phase=enginePrime fail code=") + c.mapped + " err="));
  }
}

// After a failed start the controller asks for the status again and stops the engine only if it is
// still active. "Running" and "Starting" lead to a stop under the attempt's own op id, while
// "Failed" needs none. The service session is ended in all three cases.
TEST(ShellConnection, FailedStartStopsAnEngineLeftRunning) {
  struct Case {
    const char* statusAfter;
    bool expectStop;
  };
  for (const Case& c : {Case{"Running", true}, Case{"Starting", true}, Case{"Failed", false}}) {
    Rig r;
    // The two scripted replies are used in order: the first answers the orphan check before the
    // start, the second the question after the failure. Without the first, the orphan check would
    // take the reply meant for later.
    r.channel.script("status", Reply::success(EncodableValue("Idle")));  // the reap
    r.channel.script("status", Reply::success(EncodableValue(c.statusAfter)));
    r.channel.script("start", Reply::error("start", "core exited"));
    r.run(r.ctl->connect("hk"));
    std::vector<std::string> want{"prepare", "prepare", "start ui-1"};
    if (c.expectStop) want.push_back("stop ui-1");
    EXPECT_EQ(r.engineLog(), want) << c.statusAfter;
    EXPECT_EQ(r.ctl->record().phase, Phase::failed);
    EXPECT_EQ(r.ctl->record().errorCode, "connect_failed");
    EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk", "disconnect hk"}));
    EXPECT_TRUE(hasLine(r.diagLines(), "end outcome=failed code=connect_failed"));
  }
}

// The start is held so that the disconnect arrives while the engine is still working on it. When
// success finally comes, the connect must notice that it is no longer wanted and undo the start
// instead of reporting a connection.
TEST(ShellConnection, StartAnsweredAfterDisconnectIsRolledBack) {
  Rig r;
  r.channel.script("start", Reply::hold());
  auto connecting = r.ctl->connect("hk");
  r.ex.runUntilIdle();
  ASSERT_EQ(r.channel.heldCalls().size(), 1u);
  // Taken before the disconnect, because the record ends as clean idle and no longer holds the id.
  // It is needed afterwards to show that the inspected diagnostic session belongs to this attempt.
  const std::string opId = r.ctl->record().opId.value();
  auto stopping = r.ctl->disconnect();
  r.ex.runUntilIdle();
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success());
  r.run(connecting);
  r.run(stopping);
  // The rollback's stop comes first (the disconnect waits in the engine lock behind the start).
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1",
                                                     "stop ui-1", "stop ui-1"}));
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
  EXPECT_EQ(r.diag.sessions().front().opId, opId);
  EXPECT_FALSE(hasLine(std::vector<std::string>(r.diag.sessions().front().lines.begin(),
                                                r.diag.sessions().front().lines.end()),
                       "phase=startShare ok"));
}

// The disconnect comes while the very first status question is open. The answer then reports a
// leftover engine, yet the connect has to stop there: neither a prepare nor a start may follow a
// disconnect the user has already asked for.
TEST(ShellConnection, DisconnectDuringTheReapSendsNoStart) {
  Rig r;
  r.channel.script("status", Reply::hold());
  auto connecting = r.ctl->connect("hk");
  r.ex.runUntilIdle();
  auto stopping = r.ctl->disconnect();
  r.ex.runUntilIdle();
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success(EncodableValue("Failed")));
  r.run(connecting);
  r.run(stopping);
  EXPECT_EQ(r.count("start"), 0u);
  EXPECT_EQ(r.count("prepare"), 0u);
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
}

// Some cases meet two reasons at once and fix which one is told. An expired session wins over a
// VIP node, and missing free time wins over it too, so vip_node shows only when the session is
// ready and the user may connect.
TEST(ShellConnection, RefusalsSayWhyAndSendNothing) {
  struct Case {
    ConnectionSessionView::Availability availability;
    bool mayConnect;
    bool vip;
    const char* code;
  };
  using A = ConnectionSessionView::Availability;
  for (const Case& c :
       {Case{A::busy, true, false, "session_busy"}, Case{A::expired, true, true, "session_expired"},
        Case{A::ready, false, true, "no_free_time"}, Case{A::ready, true, true, "vip_node"}}) {
    Rig r;
    // This connect has to come before the session is changed, or it would be refused as well. Only
    // "jp" is made a VIP node, so the connected "hk" stays allowed.
    r.connectOk("hk");
    r.session->availability_ = c.availability;
    r.session->mayConnect = c.mayConnect;
    if (c.vip) r.session->vipOnly = {"jp"};
    const size_t sent = r.channel.calls().size();
    r.run(r.ctl->connect("jp"));
    // Another node is connected: it stays, only the reason shows.
    EXPECT_EQ(r.ctl->record().phase, Phase::connected) << c.code;
    EXPECT_EQ(r.ctl->record().activeNodeKey, "hk");
    EXPECT_EQ(r.ctl->record().errorCode, c.code);
    EXPECT_EQ(r.channel.calls().size(), sent);
    // With no tunnel left to protect, the same refusal takes over the record: the phase becomes
    // failed and the key is the refused node's.
    r.run(r.ctl->disconnect());
    r.run(r.ctl->connect("jp"));
    EXPECT_EQ(r.ctl->record().phase, Phase::failed);
    EXPECT_EQ(r.ctl->record().activeNodeKey, "jp");
    EXPECT_EQ(r.ctl->record().errorCode, c.code);
  }
}

// From a clean idle record not even a status question goes out. Both later disconnects are started
// before the executor runs, so the second meets the first still in progress and must share its
// work: one stop and one node/disconnect in total.
TEST(ShellConnection, DisconnectOfCleanIdleSendsNothingAndTwoInARowStopOnce) {
  Rig r;
  r.run(r.ctl->disconnect());
  EXPECT_TRUE(r.channel.calls().empty());
  r.connectOk();
  auto a = r.ctl->disconnect();
  auto b = r.ctl->disconnect();
  r.run(a);
  r.run(b);
  EXPECT_EQ(r.count("stop"), 1u);
  EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk", "disconnect hk"}));
  EXPECT_TRUE(hasLine(r.diagLines(), "phase=disconnect start priorOp=ui-"));
  EXPECT_TRUE(hasLine(r.diagLines(), "end outcome=disconnected"));
}

// After a failed stop the tunnel may still be up, so the record keeps its op id and node although
// the phase is idle. That keeps the next disconnect from treating it as clean idle, and lets it
// repeat "stop ui-1". The service session is ended only once a stop has succeeded.
TEST(ShellConnection, FailedStopKeepsTheNodeUntilAStopSucceeds) {
  Rig r;
  r.connectOk();
  const auto opId = r.ctl->record().opId;
  r.channel.script("stop", Reply::error("stop", "timeout"));
  r.run(r.ctl->disconnect());
  EXPECT_EQ(r.ctl->record().phase, Phase::idle);
  EXPECT_EQ(r.ctl->record().errorCode, "stop_failed");
  EXPECT_EQ(r.ctl->record().opId, opId);
  EXPECT_EQ(r.ctl->record().activeNodeKey, "hk");
  // Draining here proves that no node/disconnect is merely late; without it the check below could
  // pass too early.
  r.ex.runUntilIdle();
  EXPECT_EQ(r.apiLog(), std::vector<std::string>{"connect hk"});
  r.run(r.ctl->disconnect());
  r.ex.runUntilIdle();
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1",
                                                     "stop ui-1", "stop ui-1"}));
  EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk", "disconnect hk"}));
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
}

// While the switch to b is under way, c is queued and then replaced by d, so c reaches neither the
// engine nor the service. The numbers follow: ui-1 for the connect to a, ui-2 for b, ui-3 for d.
// The task of the replaced call must still complete, or running c would never end.
TEST(ShellConnection, ReconnectsCoalesceToTheNewestKey) {
  Rig r;
  r.connectOk("a");
  auto b = r.ctl->reconnect("b");
  // Checked before the executor has run, so the flag must be set within the reconnect call itself.
  EXPECT_TRUE(r.ctl->record().switching);
  auto c = r.ctl->reconnect(" c ");
  auto d = r.ctl->reconnect("d");
  r.run(b);
  r.run(c);
  r.run(d);
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1",
                                                     "reload ui-2", "reload ui-3"}));
  EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect a", "disconnect a", "connect b",
                                                  "disconnect b", "connect d"}));
  EXPECT_EQ(r.ctl->record().activeNodeKey, "d");
  EXPECT_EQ(r.ctl->record().phase, Phase::connected);
  EXPECT_FALSE(r.ctl->record().switching);
}

TEST(ShellConnection, ReconnectWhileIdleConnectsWithoutSwitching) {
  Rig r;
  r.run(r.ctl->reconnect("hk"));
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1"}));
  // The whole history is searched because a flag raised and cleared on the way would not show in
  // the final record.
  for (const auto& s : r.history) EXPECT_FALSE(s.switching);
  // The connected node again: a reload with a new op id, no node/disconnect.
  r.run(r.ctl->reconnect("hk"));
  EXPECT_EQ(r.engineLog().back(), "reload ui-2");
  // The second "connect hk" shows that a reload asks the service for the node URL again, even when
  // the node stays the same.
  EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk", "connect hk"}));
}

// A refused reload stops the engine under the reload's id, ui-2, and then goes through a full
// connect with its own prepares. That start carries ui-4; no engine command carries number 3, so
// the ids here are not consecutive.
TEST(ShellConnection, ReloadFailureFallsBackToAFullConnect) {
  Rig r;
  r.connectOk();
  r.channel.script("reload", Reply::error("reload", "core refused"));
  r.run(r.ctl->reconnect("jp"));
  EXPECT_EQ(r.engineLog(),
            (std::vector<std::string>{"prepare", "prepare", "start ui-1", "reload ui-2",
                                      "stop ui-2", "prepare", "prepare", "start ui-4"}));
  EXPECT_EQ(r.ctl->record().phase, Phase::connected);
  EXPECT_EQ(r.ctl->record().activeNodeKey, "jp");
  EXPECT_FALSE(r.ctl->record().switching);
  // The search covers all sessions because the line belongs to the failed reload, while the latest
  // session may be that of the connect that followed it.
  bool sawFallback = false;
  for (const auto& s : r.diag.sessions())
    for (const auto& l : s.lines)
      sawFallback |=
          l.find("phase=reloadFail code=connect_failed fallback=full-connect") != std::string::npos;
  EXPECT_TRUE(sawFallback);
}

// Node a turns VIP while connected, so the reconnect to it is refused and its tunnel is stopped.
// The queued b must then look at the phase as it is now: nothing runs any more, so it needs
// prepare and start, and a reload would have no engine to act on.
TEST(ShellConnection, RefusalInsideReconnectLeavesTheNextKeyToThePhase) {
  Rig r;
  r.connectOk("a");
  r.session->vipOnly = {"a"};
  // Refused for the connected node: the tunnel stops; the next key then gets a connect.
  auto first = r.ctl->reconnect("a");
  auto second = r.ctl->reconnect("b");
  r.run(first);
  r.run(second);
  EXPECT_EQ(r.engineLog(),
            (std::vector<std::string>{"prepare", "prepare", "start ui-1", "stop ui-1", "prepare",
                                      "prepare", "start ui-3"}));
  EXPECT_EQ(r.count("reload"), 0u);
  EXPECT_EQ(r.ctl->record().activeNodeKey, "b");
  EXPECT_EQ(r.ctl->record().phase, Phase::connected);
}

// The reload for b is held, c waits behind it, and then the disconnect arrives. When the reload
// succeeds after all, the run must not go on to c, and the late success must not bring the record
// back to connected.
TEST(ShellConnection, DisconnectEndsAReconnectRun) {
  Rig r;
  r.connectOk("a");
  r.channel.script("reload", Reply::hold());
  auto run = r.ctl->reconnect("b");
  r.ex.runUntilIdle();
  auto c = r.ctl->reconnect("c");
  auto stopping = r.ctl->disconnect();
  r.ex.runUntilIdle();
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success());
  r.run(run);
  r.run(c);
  r.run(stopping);
  EXPECT_FALSE(hasLine(r.apiLog(), "connect c"));
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
}

// Quitting stops the connection and then sends a stop that also retires the helper process. If the
// status is still not "Idle", both are tried once more, now as "ui-stop". A remaining "Running"
// ends in an error, whereas "Failed" is accepted, since no tunnel is active then.
TEST(ShellConnection, QuitTeardown) {
  struct Case {
    const char* engineState;
    bool fails;
  };
  for (const Case& c : {Case{"Idle", false}, Case{"Running", true}, Case{"Failed", false}}) {
    Rig r;
    r.connectOk();
    // Set after the connect, so the connect's own orphan check still sees "Idle". As a default it
    // answers each status question of the teardown alike, so the second round cannot change the
    // outcome.
    r.channel.setDefault("status", Reply::success(EncodableValue(c.engineState)));
    auto t = r.ctl->ensureTornDownForQuit();
    std::string error;
    try {
      r.run(t);
    } catch (const async::StateError& e) {
      error = e.message();
    }
    std::vector<std::string> want{"prepare", "prepare", "start ui-1", "stop ui-1",
                                  "stop quit-orphan-retire retire"};
    if (std::string(c.engineState) != "Idle") {
      want.push_back("stop ui-stop");
      want.push_back("stop quit-orphan-retire retire");
    }
    EXPECT_EQ(r.engineLog(), want) << c.engineState;
    EXPECT_EQ(error, c.fails ? "engine still Running after quit teardown" : "");
    if (!c.fails) {
      EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
    }
  }
}

// A second recovery asked for while one is running joins it and gets the same result. The
// connection is stopped first under its own op id, and the phase stays disconnecting until the
// engine has answered.
TEST(ShellConnection, RecoveryIsSingleFlight) {
  Rig r;
  r.connectOk();
  r.channel.script("recoverNetwork", Reply::hold());
  auto a = r.ctl->recoverDesktopNetwork();
  auto b = r.ctl->recoverDesktopNetwork();
  r.ex.runUntilIdle();
  EXPECT_EQ(r.ctl->record().phase, Phase::disconnecting);
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success(EncodableValue("ok markers=2")));
  EXPECT_TRUE(async::runToCompletion(r.ex, a));
  EXPECT_TRUE(async::runToCompletion(r.ex, b));
  // This count is the real proof of sharing: a second call of its own would have met the default
  // "ok" reply, and both tasks would have returned true just the same.
  EXPECT_EQ(r.count("recoverNetwork"), 1u);
  EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1",
                                                     "stop ui-1", "recoverNetwork"}));
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
}

// Without a connection the recovery still sends a stop, under the fixed id "recover", before it
// touches the network. A partial result, an absent one and an error all end as recover_failed; a
// full "ok" leaves no error code.
TEST(ShellConnection, RecoveryOutcomes) {
  struct Case {
    Reply reply;
    bool ok;
  };
  for (const Case& c : {Case{Reply::success(EncodableValue("partial markers=1 dns=failed")), false},
                        Case{Reply::success(), false},  // absent: unsupported
                        Case{Reply::error("recover_failed", "x"), false},
                        Case{Reply::success(EncodableValue("ok markers=0 dns=flushed")), true}}) {
    Rig r;
    r.channel.script("recoverNetwork", c.reply);
    EXPECT_EQ(async::runToCompletion(r.ex, r.ctl->recoverDesktopNetwork()), c.ok);
    EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"stop recover", "recoverNetwork"}));
    EXPECT_EQ(r.ctl->record().errorCode,
              c.ok ? std::nullopt : std::optional<std::string>("recover_failed"));
  }
}

// Disposal puts its stop into the queue shared by controllers and does not wait for it. If a newer
// controller has advanced the generation by the time the stop's turn comes, the stop must be
// dropped, as it would hit the newer controller's engine.
TEST(ShellConnection, DisposalStopsUnlessANewerControllerTookOver) {
  for (bool takenOver : {false, true}) {
    Rig r;
    r.connectOk();
    // An earlier controller's clean-up still runs, so this one's waits in the queue.
    async::Promise<void> earlier;
    // The queue stays occupied until the promise is fulfilled. That leaves room to advance the
    // generation after dispose() but before its clean-up runs.
    auto earlierDone = r.generation.runExclusive([&] { return earlier.task(); });
    r.ctl->dispose();
    if (takenOver) r.generation.advance();
    earlier.setValue();
    r.ex.runUntilIdle();
    EXPECT_EQ(r.count("stop"), takenOver ? 0u : 1u);
  }
}

// The caller names the connection it means. A foreign id returns false and leaves the tunnel
// alone, and the matching id disconnects; the single stop at the end shows that the first call
// sent none.
TEST(ShellConnection, DisconnectIfCurrent) {
  Rig r;
  r.connectOk();
  EXPECT_FALSE(async::runToCompletion(r.ex, r.ctl->disconnectIfCurrent("ui-0-0")));
  const std::string opId = r.ctl->record().opId.value();
  EXPECT_TRUE(async::runToCompletion(r.ex, r.ctl->disconnectIfCurrent(opId)));
  EXPECT_EQ(r.count("stop"), 1u);
}

// A helper that dies (or retires itself) under a running connection: the record must not go on
// saying connected. The watch asks "status" every 2 s; a non-active answer ends the connection
// at once, failed calls only on the second in a row; then the network recovery runs.
TEST(ShellConnection, NoticesAnEngineThatStoppedWhileConnected) {
  struct Case {
    const char* name;
    Reply status;
    std::chrono::seconds noticedAfter;
  };
  for (const Case& c :
       {Case{"helper gone", Reply::error("ENGINE_IPC", "connect refused"), std::chrono::seconds(4)},
        Case{"engine idle", Reply::success(EncodableValue("Idle")), std::chrono::seconds(2)},
        Case{"engine failed", Reply::success(EncodableValue("Failed")), std::chrono::seconds(2)}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.connectOk();
    const std::string opId = r.ctl->record().opId.value();
    r.channel.setDefault("status", Reply::success(EncodableValue("Running")));
    // Ten seconds at one question per two seconds give the five calls counted below. They also end
    // exactly on a period, so the next question comes a full two seconds later and the times in
    // the cases can be counted from here.
    r.ex.advance(std::chrono::seconds(10));
    EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    EXPECT_EQ(r.count("status"), 1u + 5u);  // the reap's, then one per period

    r.channel.setDefault("status", c.status);
    // Stops one second short of the expected moment. For the failing calls that is 3 s, after one
    // failure at 2 s, so a single failure must not end the connection; the second comes at 4 s.
    r.ex.advance(c.noticedAfter - std::chrono::seconds(1));
    EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    r.ex.advance(std::chrono::seconds(1));
    r.ex.runUntilIdle();
    EXPECT_EQ(r.ctl->record().phase, Phase::failed);
    EXPECT_EQ(r.ctl->record().errorCode, "engine_stopped");
    EXPECT_EQ(r.engineLog(), (std::vector<std::string>{"prepare", "prepare", "start ui-1",
                                                       "stop ui-1", "recoverNetwork"}));
    EXPECT_EQ(r.apiLog(), (std::vector<std::string>{"connect hk", "disconnect hk"}));
    const size_t asked = r.count("status");
    r.ex.advance(std::chrono::seconds(10));
    EXPECT_EQ(r.count("status"), asked);  // nothing is watched while not connected

    // The next connect starts afresh and is watched again.
    r.channel.setDefault("status", Reply::success(EncodableValue("Idle")));
    r.run(r.ctl->connect("hk"));
    EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    EXPECT_NE(r.ctl->record().opId, opId);
    EXPECT_FALSE(r.ctl->record().errorCode);
  }
}

// Answers that belong to a connection the user has already left change nothing.
TEST(ShellConnection, EngineWatchIgnoresAnswersAfterADisconnect) {
  Rig r;
  r.connectOk();
  // Scripted after the connect, so it goes to the watch and not to the orphan check. The question
  // leaves at 2.0 s and its answer is due at 3.0 s; the disconnect starts at 2.1 s, in between.
  // Taken seriously, that "Idle" would set engine_stopped and start a recovery.
  r.channel.script("status", Reply::success(EncodableValue("Idle")).after(std::chrono::seconds(1)));
  r.ex.advance(std::chrono::milliseconds(2100));  // the first status call is out
  r.run(r.ctl->disconnect());
  r.ex.advance(std::chrono::seconds(5));
  EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
  EXPECT_EQ(r.count("recoverNetwork"), 0u);
  // One status call from the connect and one from the watch: none is sent in the five seconds
  // after the disconnect.
  EXPECT_EQ(r.count("status"), 2u);
}

// After a host crash the helper may still run the tunnel: the restarted app shows it connected on
// the stored node and watches it; any other state leaves the record clean for the usual reap.
TEST(ShellConnection, AnEngineRunningAtStartIsShownConnected) {
  struct Case {
    Reply status;
    bool adopted;
  };
  for (const Case& c : {Case{Reply::success(EncodableValue("Running")), true},
                        Case{Reply::success(EncodableValue("Failed")), false},
                        Case{Reply::success(EncodableValue("Idle")), false},
                        Case{Reply::error("ENGINE_IPC", "no helper"), false}}) {
    Rig r;
    r.channel.script("status", c.status);
    r.run(r.ctl->learnEngineAtStart("hk"));
    if (!c.adopted) {
      EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
      continue;
    }
    EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    EXPECT_EQ(r.ctl->record().activeNodeKey, "hk");
    // This run started no engine, so there is no id to show. The later stop therefore goes out as
    // "ui-stop", and code that reads opId must cope with a connected record that has none.
    EXPECT_FALSE(r.ctl->record().opId);
    // It is watched like any connection, and a disconnect stops it.
    r.channel.setDefault("status", Reply::success(EncodableValue("Running")));
    // Five seconds cover the watch's questions at 2 s and 4 s. Had the default stayed "Idle", the
    // first of them would have ended the adopted connection.
    r.ex.advance(std::chrono::seconds(5));
    EXPECT_EQ(r.ctl->record().phase, Phase::connected);
    r.run(r.ctl->disconnect());
    EXPECT_EQ(r.ctl->record(), ShellConnectionState::cleanIdle());
    EXPECT_EQ(r.engineLog(), std::vector<std::string>{"stop ui-stop"});
  }
  // A connect made while the question is out wins: its record is not replaced.
  Rig r;
  // Only the start-up question is held; the status call of the connect that follows gets the
  // default answer. The late "Running" would by itself have put hk into the record, so finding jp
  // with an op id shows that it was discarded.
  r.channel.script("status", Reply::hold());
  auto learning = r.ctl->learnEngineAtStart("hk");
  r.ex.runUntilIdle();
  auto connecting = r.ctl->connect("jp");
  r.ex.runUntilIdle();
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success(EncodableValue("Running")));
  r.run(learning);
  r.run(connecting);
  EXPECT_EQ(r.ctl->record().activeNodeKey, "jp");
  EXPECT_TRUE(r.ctl->record().opId);
}

// At the end of the program the tasks still waiting for the engine finish and let go of the
// controller: the state asked at start, and the recovery after an engine loss.
TEST(ShellConnection, TeardownEndsTheWaitsForTheEngine) {
  for (bool engineLost : {false, true}) {
    SCOPED_TRACE(engineLost ? "engine lost" : "start-up question");
    Rig r;
    // Stays empty in the engine-lost case, where the waiting task is the controller's own and the
    // test has no handle to it.
    std::optional<async::Task<void>> learning;
    if (engineLost) {
      r.connectOk();
      r.channel.setDefault("status", Reply::success(EncodableValue("Idle")));
      r.channel.script("stop", Reply::hold());
      r.ex.advance(std::chrono::seconds(2));
      r.ex.runUntilIdle();
      // The loss is recorded while the clean-up's stop is still unanswered, so the user learns of
      // it even if the engine never replies.
      ASSERT_EQ(r.ctl->record().errorCode, "engine_stopped");
    } else {
      r.channel.script("status", Reply::hold());
      learning = r.ctl->learnEngineAtStart("hk");
      r.ex.runUntilIdle();
    }
    ASSERT_EQ(r.channel.heldCalls().size(), 1u);
    auto platform =
        std::dynamic_pointer_cast<business::MethodChannelKorvixEngine>(r.engine.platform());
    ASSERT_EQ(platform->pendingCalls(), 1u);

    r.ctl->teardown();
    r.ex.runUntilIdle();
    // The channel has answered nothing so far, so teardown() itself must have ended the wait. One
    // left over would keep its task waiting, and with it whatever that task holds.
    EXPECT_EQ(platform->pendingCalls(), 0u);
    if (learning) {
      EXPECT_TRUE(learning->done());
      EXPECT_TRUE(hasLine(r.console, "KorvixConnect: ignored step=startStatus err="));
    } else {
      // The recovery went on without the engine and said so.
      EXPECT_TRUE(hasLine(r.console, "engine lost recovery=failed err="));
      EXPECT_EQ(r.engineLog(),
                (std::vector<std::string>{"prepare", "prepare", "start ui-1", "stop ui-1"}));
    }
    // A late answer finds nobody waiting.
    r.channel.answer(r.channel.heldCalls().at(0), Reply::success(EncodableValue("Running")));
    r.ex.runUntilIdle();
    EXPECT_EQ(r.ctl->record().phase, engineLost ? Phase::failed : Phase::idle);

    // The subscription, the Rig's pointer and the task are released one after another. If the weak
    // pointer is still alive after that, some unfinished task or callback is holding the
    // controller.
    std::weak_ptr<ShellConnectionController> weak = r.ctl;
    r.sub = {};
    r.ctl.reset();
    learning.reset();
    EXPECT_TRUE(weak.expired());
  }
}

// Feeds known secrets through the whole export and looks for them in the result. The native log is
// made up to hold them in several shapes: inside a link, as key=value, as a header and in JSON. It
// begins with the current op id, like a log that belongs to this attempt.
TEST(ShellConnection, ExportLeavesNoSecret) {
  const std::string password = "Hunter2-Pa55word";
  const std::string token = "tok-Zq81XvT0kk";
  Rig r;
  async::runToCompletion(r.ex, r.client.tx.commit(r.client.store, r.client.tx.capture(), token));
  r.connectOk();
  std::string written;
  auto nativeLogs = [&] {
    return async::Task<std::string>::fromValue(
        "[" + r.ctl->record().opId.value() + "] start share=" + kLink + "\npassword=" + password +
        "\nauthorization: Bearer " + token + "\n{\"id\":\"" + kUuid + "\"}\n");
  };
  // Keeps the content in memory instead of writing a file. These lambdas capture locals by
  // reference, which holds because the export runs to its end inside this test.
  auto write = [&](const std::string& folder, const std::string& name, const std::string& content) {
    written = content;
    return folder + "/" + name;
  };
  diag::DiagExportDeps d{r.diag,
                         nativeLogs,
                         "/downloads",
                         "/tmp",
                         write,
                         [] { return std::string("korvix-diag-1"); },
                         [](const std::string&) { return true; },
                         [&] { return r.ex.wallNow(); }};
  auto path = async::runToCompletion(r.ex, diag::shareLatestConnectDiag(d));
  ASSERT_TRUE(path);
  // An empty export would pass the whole search below, so it has to be ruled out first.
  ASSERT_FALSE(written.empty());
  // Parts of the link are searched as well as the link itself. An export that masked just the id
  // would still be caught by the pbk value or the scheme.
  for (const std::string& secret :
       {kUuid, kLink, password, token, std::string("PbKzz91"), std::string("vless://")}) {
    EXPECT_EQ(written.find(secret), std::string::npos) << secret;
  }
  // The useful lines must survive: an export that dropped everything would satisfy the search
  // above but help nobody.
  EXPECT_NE(written.find("phase=startShare ok"), std::string::npos);
}

// A missing code and an empty one both mean there is nothing to show. Where the expectation is a
// literal, the wording itself is pinned; where it is a getter of the translations, only the choice
// of text is checked, so that wording can change freely.
TEST(ShellConnection, UserTexts) {
  l10n::Translations en;
  EXPECT_EQ(userFacingConnectionError(en, std::nullopt), "");
  EXPECT_EQ(userFacingConnectionError(en, std::string()), "");
  EXPECT_EQ(userFacingConnectionError(en, std::string("vip_node")),
            "The current node is a VIP node. Please upgrade it before use!");
  EXPECT_EQ(userFacingConnectionError(en, std::string("recovery_damaged")),
            "Korvix could not connect: its network recovery record is damaged. Choose Reset "
            "network to set it aside, then connect again.");
  EXPECT_EQ(userFacingConnectionError(en, std::string("engine_unavailable")),
            "Could not start the VPN engine. Use a full install and retry as Administrator.");
  EXPECT_EQ(userFacingConnectionError(en, std::string("elevation_missing")),
            "pkexec is not installed. Install the pkexec and polkitd packages, then connect "
            "again.");
  EXPECT_EQ(userFacingConnectionError(en, std::string("elevation_dismissed")),
            en.connection().elevationDismissed());
  EXPECT_EQ(userFacingConnectionError(en, std::string("elevation_refused")),
            en.connection().elevationRefused());
  EXPECT_EQ(userFacingConnectionError(en, std::string("no_node")), "Please select a node first");
  EXPECT_EQ(userFacingConnectionError(en, std::string("no_free_time")), en.freeTimeEndMsg());
  EXPECT_EQ(userFacingConnectionError(en, std::string("session_busy")),
            en.connection().sessionBusy());
  EXPECT_EQ(userFacingConnectionError(en, std::string("stop_failed")),
            "Something went wrong. Please try again");
  // The service could not be reached for the node's session: refused, reset, TLS, time-out.
  for (const char* code : {"network", "timeout"}) {
    EXPECT_EQ(userFacingConnectionError(en, std::string(code)),
              "The service could not be reached. Check your network and try again.");
  }
  // A 502 is an answer from the service's side, so it gets the general text and not the one about
  // the service being out of reach.
  EXPECT_EQ(userFacingConnectionError(en, std::string("http_502")),
            "Something went wrong. Please try again");
}

}  // namespace
}  // namespace korvix::shell
