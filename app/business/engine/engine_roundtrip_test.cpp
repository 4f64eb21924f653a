// The app's engine channel against the plug-in's own channel dispatch, through the toolkit's real
// codec and messenger; only the plug-in's operations are fakes.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/async/testing.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "engine_plugin/dispatch/dispatch.h"
#include "toolkit/fake_window_messages.h"
#include "toolkit/method_channel.h"
#include "toolkit/view_controller.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using async::runToCompletion;
using korvix_engine::EngineCommandRequest;
using korvix_engine::EngineIpcResponse;

// Stands in for the plug-in's work and records what reaches it. Calls may arrive on threads of the
// plug-in's own, so the records are written under mu. Tests set response between calls to choose
// how the next engine command is answered.
class RecordingOperations : public korvix_engine::PluginOperations {
 public:
  std::mutex mu;
  std::vector<EngineCommandRequest> sent;
  std::vector<std::string> log;
  EngineIpcResponse response;
  std::thread::id probeThread;

  void note(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(s));
  }

  korvix::Error EnsureEngineRunning() override {
    // The note lets a test see whether a command touched the engine process; the empty error
    // returned means success.
    note("ensure");
    return {};
  }
  korvix::Error RetireEngineForStop() override {
    note("retire");
    return {};
  }
  korvix::Result<EngineIpcResponse> SendEngineCommand(
      const EngineCommandRequest& request) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(request);
    return response;
  }
  void BeginEngineTransition() override {}
  void NoteEngineStateChange() override {}
  void EndEngineTransition() override {}
  korvix_engine::TunnelVerdictLabel GetTunnelStateCached() override { return {false, "A1"}; }
  // Unlike the operations that return a value, this one answers the call itself through result.
  void RunNetworkRecovery(toolkit::MethodResult& result) override {
    result.Success(toolkit::EncodableValue("ok markers=1 dns=flushed"));
  }
  korvix::Result<korvix_engine::ConflictReport> InspectNetworkConflict() override {
    korvix_engine::ConflictReport report;
    report.foreignTunnelCount = 1;
    report.foreignTunnelNames = {"other-vpn"};
    return report;
  }
  korvix::Result<korvix_engine::UserProxyInfo> InspectUserProxy() override {
    korvix_engine::UserProxyInfo info;
    info.enabled = true;
    info.server = "127.0.0.1:8080";
    info.token = "tok";
    return info;
  }
  korvix::Result<std::string> ClearUserProxy(const std::string&) override {
    return std::string("Software\\Korvix\\InstallRepair\\ProxyBackups\\1");
  }
  korvix::Result<korvix_engine::PhysicalHttpResponse> PhysicalHttpRequest(
      const korvix_engine::PhysicalHttpRequestArgs&) override {
    // The error text "bypass" is a signal and not a failure: the app receives it as a result with
    // its bypass flag set.
    return korvix::Error::New("bypass");
  }
  korvix::Result<int32_t> ProtectedTcpConnect(const std::string&, int32_t, int32_t, bool) override {
    std::lock_guard<std::mutex> lock(mu);
    probeThread = std::this_thread::get_id();
    return 23;
  }
  void WriteDebuggerLine(const std::string&) override {}
};

// Joins both ends in one process: the app's channel and the plug-in's handler share the
// controller's messenger. The windows come before the controller, and the channel before the
// engine, because each is needed to build the next.
struct RoundTrip : ::testing::Test {
  async::VirtualExecutor ex;
  std::shared_ptr<toolkit::FakeWindowMessages> windows =
      std::make_shared<toolkit::FakeWindowMessages>();
  toolkit::ViewController controller{windows->OpenWindow(), windows};
  std::shared_ptr<RecordingOperations> ops = std::make_shared<RecordingOperations>();
  std::shared_ptr<MethodChannelKorvixEngine> channel =
      std::make_shared<MethodChannelKorvixEngine>(controller.engine_messenger(), ex);
  KorvixEngine engine{channel};

  RoundTrip() {
    // Tests start from a helper that succeeds and reports "Running"; those that need something
    // else change it before their call.
    ops->response.ok = true;
    ops->response.state = "Running";
    toolkit::MethodChannel server(controller.engine_messenger(), "korvix_engine");
    auto dispatcher = korvix_engine::MakeDispatcher(ops);
    // The server object ends with this constructor, but the tests rely on the handler staying
    // registered with the messenger. It therefore captures the dispatcher by value and nothing of
    // the local server.
    server.SetMethodCallHandler(
        [dispatcher](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> r) {
          // The dispatcher takes shared ownership of the result, so an operation that finishes
          // later on another thread can still answer it.
          dispatcher(call, std::shared_ptr<toolkit::MethodResult>(std::move(r)));
        });
  }
  template <class T>
  T run(const Task<T>& t) {
    // Virtual time cannot bring a reply from a real thread, so the loop may also wait up to ten
    // real seconds for one.
    return runToCompletion(ex, t, {.externalWait = 10000ms});
  }
};

TEST_F(RoundTrip, EngineCommandsArriveAsThePluginReadsThem) {
  const std::vector<std::string> rules = {
      R"({"type":"field","process":["a.exe"],"outboundTag":"direct"})",
      R"({"type":"field","ip":["1.1.1.1/32"],"outboundTag":"block"})"};
  run(engine.start("ui-17-1", korvix::engine_wire::RoutingMode::global, rules,
                   "vless://secret@h:443"));
  run(engine.reload("ui-17-2", korvix::engine_wire::RoutingMode::rule, {}, "vless://secret@h:443"));
  // Stops the test here if a command is missing, since the lines below index both entries.
  ASSERT_EQ(ops->sent.size(), 2u);
  EXPECT_EQ(ops->sent[0].command, "start");
  EXPECT_EQ(ops->sent[0].opId, "ui-17-1");
  EXPECT_EQ(ops->sent[0].shareUrl, "vless://secret@h:443");
  EXPECT_EQ(ops->sent[0].routingMode, korvix::engine_wire::RoutingMode::global);
  EXPECT_EQ(ops->sent[0].routingRules, rules);
  // The app sends this as diagnosticLogs; here it is seen under the plug-in's own field name.
  EXPECT_TRUE(ops->sent[0].diagnostics);
  EXPECT_EQ(ops->sent[1].command, "reload");
  // The app leaves the mode and the rules out of this message, so the plug-in has to read their
  // absence as rule mode with an empty list.
  EXPECT_EQ(ops->sent[1].routingMode, korvix::engine_wire::RoutingMode::rule);
  EXPECT_TRUE(ops->sent[1].routingRules.empty());

  EXPECT_EQ(run(engine.status()), "Running");
  // An empty state counts as no state, and the caller again sees "Idle".
  ops->response.state = "";
  EXPECT_EQ(run(engine.status()), "Idle");

  // Clears what the earlier commands noted, so that the log shows the effect of stop alone.
  ops->log.clear();
  run(engine.stop("ui-17-2"));
  // An ordinary stop must not start the engine just to stop it: neither "ensure" nor "retire" is
  // noted.
  EXPECT_EQ(ops->log, std::vector<std::string>{});
  run(engine.stop("quit-orphan-retire", true));
  EXPECT_EQ(ops->log, std::vector<std::string>{"retire"});
}

TEST_F(RoundTrip, HelperErrorsArriveAsPlatformErrorsWithTheirCode) {
  // The call itself gets through and the helper refuses it. Its code and text must survive the way
  // back, because the code is what a caller can act on.
  ops->response.ok = false;
  ops->response.errorCode = "dns";
  ops->response.error = "resolve: no answer";
  try {
    run(engine.start("ui-1-1", korvix::engine_wire::RoutingMode::rule, {}, "vless://s@h:1"));
    FAIL();
  } catch (const async::PlatformException& e) {
    EXPECT_EQ(e.code(), "dns");
    EXPECT_EQ(e.message(), "resolve: no answer");
  }
  try {
    // Calls the channel directly, as the engine has no method with this name. The dispatcher's
    // refusal must look like a missing plug-in and not like a failed operation.
    run(channel->invokeMethod("noSuchMethod", toolkit::EncodableValue()));
    FAIL();
  } catch (const async::MissingPluginException&) {
  }
}

TEST_F(RoundTrip, RepliesFromThePluginsOwnThreadsAreHandedToTheLoop) {
  const auto loop = std::this_thread::get_id();
  Task<int64_t> probe = engine.protectedTcpProbe("node.example", 443);
  EXPECT_EQ(run(probe), 23);
  {
    // The lock is needed for this read because the field was written on the probe's thread.
    std::lock_guard<std::mutex> lock(ops->mu);
    EXPECT_NE(ops->probeThread, loop) << "the plug-in answers probes from a thread of its own";
  }
  EXPECT_EQ(run(engine.recoverNetwork()), "ok markers=1 dns=flushed");
  auto http = run(channel->directNetworkHttp({}, "GET", 5000, "https://a.example/", {}));
  // The fake returned an error, yet the call succeeds with the flag set, so a bypass does not
  // surface as an exception.
  EXPECT_TRUE(http.bypass);
  // After answers from different threads no call may remain registered; a leftover entry would
  // mean that a reply was not matched.
  EXPECT_EQ(channel->pendingCalls(), 0u);
}

TEST_F(RoundTrip, InspectionRepliesDecode) {
  // The fake reports one foreign tunnel and leaves the proxy flag alone, which arrives as false.
  EXPECT_EQ(run(engine.inspectNetworkConflict()), (NetworkConflictSnapshot{1, false}));
  // The script address was not set by the fake and arrives as empty text, not as a type error.
  EXPECT_EQ(run(engine.inspectUserProxy()), (UserProxySettings{true, "127.0.0.1:8080", "", "tok"}));
  EXPECT_EQ(run(engine.clearUserProxy("tok")), "Software\\Korvix\\InstallRepair\\ProxyBackups\\1");
}

}  // namespace
}  // namespace korvix::business
