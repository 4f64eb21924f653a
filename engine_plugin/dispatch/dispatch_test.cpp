/*
 * Drives DispatchMethodCall through a scripted PluginOperations and compares both the answer and
 * the order of the operations asked for. The fixture's Call hands over a waitable result, blocks
 * until it is set and then checks that the engine transition's begin and end balance. Tests script
 * the fake's public fields before a call and read its log, recorded requests and debugger lines
 * after it. These records grow from call to call on the same fake, so a test that compares the
 * whole log has to account for its earlier calls, clear it or replace the fake. The argument
 * readers are tested directly, with no fake.
 */
#include "engine_plugin/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine_plugin/core/plugin_events.h"

namespace korvix_engine {
namespace {

using namespace std::chrono_literals;
using korvix::toolkit::EncodableList;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

// Keys become string values, so a map with a key of another type has to be built by hand, as
// DirectNetworkHttp does for its headers. Entries are assigned in order, so a repeated key keeps
// its last value.
EncodableValue Map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [k, v] : entries) m[EncodableValue(k)] = v;
  return EncodableValue(std::move(m));
}

// Scripted operations that record what the dispatch asked of them, in order.
class FakeOperations : public PluginOperations {
 public:
  // Guards the appends to log, http and debugger, because some methods run their operations on a
  // detached thread.
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<EngineCommandRequest> sent;
  std::vector<PhysicalHttpRequestArgs> http;
  std::vector<std::string> debugger;
  // Begin adds one and end takes one away, and Call expects zero after the answer. A missing end
  // leaves it positive and an end without a begin makes it negative.
  int open_brackets = 0;

  // By default launch, exchange, retirement and connect succeed, the tunnel is down and HTTP
  // fails, so a test sets just the fields that differ.
  bool launch_ok = true;
  std::string launch_error = "engine executable signature rejected";
  bool exchange_ok = true;
  std::string exchange_error = "missing engine.port at C:\\x\\engine.port";
  // Transport and reply fail separately: exchange_ok false gives an error with no reply, while
  // exchange_ok true with response.ok false is a reply that refuses. StopMatrix crosses the two.
  EngineIpcResponse response;
  bool retire_ok = true;
  bool tunnel_up = false;
  std::string tunnel_reason = "A1";
  bool http_ok = false;
  std::string http_error = "bypass";
  PhysicalHttpResponse http_response;
  bool connect_ok = true;
  std::string connect_error;
  bool throw_in_send = false;

  void Log(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    log.push_back(std::move(s));
  }

  korvix::Error EnsureEngineRunning() override {
    Log("ensure");
    return launch_ok ? korvix::Error() : korvix::Error::New(launch_error);
  }
  korvix::Error RetireEngineForStop() override {
    Log("retire");
    return retire_ok ? korvix::Error() : korvix::Error::New("retire failed");
  }
  korvix::Result<EngineIpcResponse> SendEngineCommand(
      const EngineCommandRequest& request) override {
    Log("send " + request.command);
    // Thrown after the log entry but before the request is recorded: a throwing send shows in log
    // and not in sent. A send that fails through exchange_ok shows in both.
    if (throw_in_send) throw std::runtime_error("client exploded");
    sent.push_back(request);
    if (!exchange_ok) return korvix::Error::New(exchange_error);
    return response;
  }
  void BeginEngineTransition() override {
    Log("begin");
    ++open_brackets;
  }
  void NoteEngineStateChange() override { Log("note"); }
  void EndEngineTransition() override {
    Log("end");
    --open_brackets;
  }
  // Writes nothing to the log, so a probe's log holds its connect entry alone.
  TunnelVerdictLabel GetTunnelStateCached() override { return {tunnel_up, tunnel_reason}; }
  // Answers the call's result itself instead of returning a value for the dispatch to convert.
  void RunNetworkRecovery(MethodResult& result) override {
    Log("recover");
    result.Success(EncodableValue("ok markers=0 dns=flushed"));
  }
  korvix::Result<ConflictReport> InspectNetworkConflict() override {
    ConflictReport report;
    report.foreignTunnelCount = 4;
    report.foreignTunnelNames = {"a", "b", "c", "d"};
    report.defaultRouteIsTunnel = true;
    return report;
  }
  korvix::Result<UserProxyInfo> InspectUserProxy() override {
    return korvix::Error::New("registry unreadable");
  }
  korvix::Result<std::string> ClearUserProxy(const std::string& token) override {
    if (token != "t1") return korvix::Error::New("proxy settings changed since preview");
    return std::string("Software\\Korvix\\InstallRepair\\ProxyBackups\\1");
  }
  korvix::Result<PhysicalHttpResponse> PhysicalHttpRequest(
      const PhysicalHttpRequestArgs& request) override {
    {
      // The lock covers the append alone. The request is recorded before its outcome is chosen, so
      // refused requests count in http too.
      std::lock_guard<std::mutex> l(mu);
      http.push_back(request);
    }
    // Tested before http_ok, so a request that is not physical gets "bypass" whatever the script
    // says about HTTP.
    if (!request.physical) return korvix::Error::New("bypass");
    if (!http_ok) return korvix::Error::New(http_error);
    return http_response;
  }
  // The log entry carries the host, port, timeout and transport as they arrive here, so one string
  // shows which defaults the dispatch filled in.
  korvix::Result<int32_t> ProtectedTcpConnect(const std::string& host, int32_t port,
                                              int32_t timeout_ms, bool physical) override {
    Log("connect " + host + ":" + std::to_string(port) + " t=" + std::to_string(timeout_ms) +
        (physical ? " physical" : " plain"));
    if (!connect_ok) return korvix::Error::New(connect_error);
    return 42;
  }
  // Kept apart from log so that these lines do not disturb the comparisons of operation order.
  void WriteDebuggerLine(const std::string& line) override {
    std::lock_guard<std::mutex> l(mu);
    debugger.push_back(line);
  }
};

// One shape for the ways a call can be answered, so tests compare plain fields. Wait adds the kind
// "timeout", which no test expects, so an unanswered call fails its checks instead of hanging the
// run.
struct Answer {
  std::string kind;  // "success", "error", "notImplemented"
  EncodableValue value = {};
  std::string code = {};
  std::string message = {};
};

// A result that can be waited for, since some methods answer from their own thread.
class WaitableResult : public MethodResult {
 public:
  Answer Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate covers an answer given before the wait starts, which is the usual case for
    // methods that answer inside DispatchMethodCall, and it also filters out spurious wakeups.
    if (!cv_.wait_for(l, 10s, [&] { return done_; })) return Answer{"timeout"};
    return answer_;
  }

 protected:
  // A success without a value is stored as a null value, so the two cannot be told apart in an
  // Answer.
  void SuccessInternal(const EncodableValue* v) override {
    Set(Answer{"success", v ? *v : EncodableValue()});
  }
  // The error details are dropped; tests see the code and the message.
  void ErrorInternal(const std::string& c, const std::string& m, const EncodableValue*) override {
    Set(Answer{"error", EncodableValue(), c, m});
  }
  void NotImplementedInternal() override { Set(Answer{"notImplemented"}); }

 private:
  // Takes the same mutex as Wait, so whatever the answering thread wrote before answering is
  // visible to the test once Wait returns.
  void Set(Answer a) {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(a);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Answer answer_;
};

class Dispatch : public ::testing::Test {
 protected:
  // Without arguments the call carries a null value, not an empty map, so such calls also cover
  // the rule that arguments count only in a map.
  Answer Call(const std::string& method, EncodableValue args = EncodableValue()) {
    auto result = std::make_shared<WaitableResult>();
    DispatchMethodCall(ops_, MethodCall{method, std::move(args)}, result);
    Answer a = result->Wait();
    // DispatchMethodCall has returned by now, so a transition closed after the answer, but before
    // that return, still counts as closed.
    EXPECT_EQ(ops_->open_brackets, 0) << method << ": transition left open";
    return a;
  }
  // gtest builds a new fixture for each test, so every test starts with default scripts and empty
  // records.
  std::shared_ptr<FakeOperations> ops_ = std::make_shared<FakeOperations>();
};

TEST_F(Dispatch, FixedAnswersAndRefusals) {
  struct Case {
    const char* method;
    const char* kind;
    EncodableValue value;
    const char* code;
    const char* message;
  };
  // The last two rows differ from the real "start" and "status" only in case, which shows that
  // method names match exactly.
  const Case cases[] = {
      {"update_artifact", "error", {}, "FORBIDDEN", "command not allowed"},
      {"uninstall_self", "error", {}, "FORBIDDEN", "command not allowed"},
      {"vpnPrepare", "error", {}, "UNSUPPORTED", "Android VpnService only"},
      {"vpnEstablish", "error", {}, "UNSUPPORTED", "Android VpnService only"},
      {"helperRegister", "success", EncodableValue("unsupported"), "", ""},
      {"helperUnregister", "success", EncodableValue("unsupported"), "", ""},
      {"helperStatus", "success", EncodableValue("unsupported"), "", ""},
      {"helperResidualReport", "success", EncodableValue("unsupported"), "", ""},
      {"helperOpenSettings", "success", EncodableValue(), "", ""},
      {"verifyAccessPath", "success", EncodableValue(""), "", ""},
      {"nonsense", "notImplemented", {}, "", ""},
      {"Start", "notImplemented", {}, "", ""},
      {"STATUS", "notImplemented", {}, "", ""},
  };
  for (const auto& c : cases) {
    Answer a = Call(c.method, Map({{"opId", EncodableValue("x")}}));
    EXPECT_EQ(a.kind, c.kind) << c.method;
    EXPECT_TRUE(a.value == c.value) << c.method;
    EXPECT_EQ(a.code, c.code) << c.method;
    EXPECT_EQ(a.message, c.message) << c.method;
  }
  EXPECT_TRUE(ops_->log.empty()) << "refused and fixed methods must not reach the engine";
}

TEST_F(Dispatch, EngineCommandsSendTheRoutingArgumentsAsTheHelperReceivesThem) {
  ops_->response.ok = true;
  Answer a = Call("start", Map({{"shareUrl", EncodableValue("vless://u@h:443")},
                                {"opId", EncodableValue("ui-1-1")},
                                {"diagnosticLogs", EncodableValue(true)},
                                {"tunFd", EncodableValue(5)}}));
  EXPECT_EQ(a.kind, "success");
  EXPECT_TRUE(a.value.IsNull());
  a = Call("prepare");
  EXPECT_EQ(a.kind, "success");
  // Rules keep their order and lose the elements that are not strings: of the four given here, 7
  // and the null are dropped and two remain. The text "yes" is not a boolean, so diagnostics stays
  // false.
  Call("reload", Map({{"routingMode", EncodableValue("global")},
                      {"routingRules", EncodableValue(EncodableList{
                                           "{\"a\":1}", 7, EncodableValue(), "{\"b\":2}"})},
                      {"diagnosticLogs", EncodableValue("yes")}}));
  // A value of the wrong type counts as no rules and does not fail the call.
  Call("status", Map({{"routingRules", EncodableValue("not a list")}}));
  ASSERT_EQ(ops_->sent.size(), 4u);
  // References into sent are taken after the last call, since a later push_back could move the
  // elements and leave them dangling.
  const auto& start = ops_->sent[0];
  EXPECT_EQ(start.command, "start");
  EXPECT_EQ(start.opId, "ui-1-1");
  EXPECT_EQ(start.shareUrl, "vless://u@h:443");
  // No routingMode was passed, so the request carries the default, rule.
  EXPECT_EQ(start.routingMode, korvix::engine_wire::RoutingMode::rule);
  EXPECT_TRUE(start.routingRules.empty());
  EXPECT_TRUE(start.diagnostics);
  EXPECT_EQ(start.timeoutMs, 0);
  const auto& prepare = ops_->sent[1];
  EXPECT_EQ(prepare.command, "prepare");
  EXPECT_EQ(prepare.opId, "");
  EXPECT_EQ(prepare.routingMode, korvix::engine_wire::RoutingMode::rule);
  EXPECT_FALSE(prepare.diagnostics);
  const auto& reload = ops_->sent[2];
  EXPECT_EQ(reload.routingMode, korvix::engine_wire::RoutingMode::global);
  EXPECT_EQ(reload.routingRules, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_FALSE(reload.diagnostics);
  EXPECT_TRUE(ops_->sent[3].routingRules.empty());
  // The launching methods ensure the helper before sending, and note the change after the reply
  // while the transition is still open. "status" just sends: it neither launches the helper nor
  // opens a transition.
  EXPECT_EQ(ops_->log,
            (std::vector<std::string>{"begin", "ensure", "send start", "note", "end",    //
                                      "begin", "ensure", "send prepare", "note", "end",  //
                                      "begin", "ensure", "send reload", "note", "end",   //
                                      "send status"}));
}

TEST_F(Dispatch, EngineCommandFailures) {
  // No verified helper: nothing is sent, the bracket still closes.
  ops_->launch_ok = false;
  Answer a = Call("start", Map({{"shareUrl", EncodableValue("vless://x")}}));
  EXPECT_EQ(a.code, "ENGINE_SPAWN");
  EXPECT_EQ(a.message, "engine executable signature rejected");
  // There is no "note" either, since the call ended before anything was sent to the engine.
  EXPECT_EQ(ops_->log, (std::vector<std::string>{"begin", "ensure", "end"}));
  ops_->launch_ok = true;

  // A reply with "ok" false and nothing else: code "start" for every launching method.
  for (const char* m : {"start", "prepare", "reload"}) {
    a = Call(m);
    EXPECT_EQ(a.code, "start") << m;
    EXPECT_EQ(a.message, "engine error") << m;
  }
  // A code and text given by the reply replace the two defaults checked above.
  ops_->response.errorCode = "timeout";
  ops_->response.error = "core did not start";
  a = Call("start");
  EXPECT_EQ(a.code, "timeout");
  EXPECT_EQ(a.message, "core did not start");

  // "status": no launch, the state or "Idle", the client's failure text when nobody listens.
  ops_->log.clear();
  // Clears the error fields set above. Its ok stays false, yet "status" still succeeds with the
  // state, so for this method ok does not decide the answer.
  ops_->response = EngineIpcResponse{};
  EXPECT_TRUE(Call("status").value == EncodableValue("Idle"));
  ops_->response.state = "Running";
  EXPECT_TRUE(Call("status").value == EncodableValue("Running"));
  ops_->exchange_ok = false;
  a = Call("status");
  EXPECT_EQ(a.code, "ENGINE_IPC");
  EXPECT_EQ(a.message, "missing engine.port at C:\\x\\engine.port");
  EXPECT_EQ(ops_->log, (std::vector<std::string>{"send status", "send status", "send status"}));

  a = Call("reload");
  EXPECT_EQ(a.code, "ENGINE_IPC");

  // A client that throws: the call is answered and the bracket closes.
  ops_->exchange_ok = true;
  ops_->throw_in_send = true;
  ops_->log.clear();
  a = Call("start");
  EXPECT_EQ(a.code, "internal");
  EXPECT_EQ(a.message, "client exploded");
  // The exception skips the note but not the end, so the transition closes on this path as well.
  EXPECT_EQ(ops_->log, (std::vector<std::string>{"begin", "ensure", "send start", "end"}));
}

// The rule behind the rows: retirement runs when the stop was not confirmed or when the caller
// asked for it. A confirmed stop succeeds even if retirement then fails. An unconfirmed one
// succeeds only if retirement does; otherwise the answer carries the error of the exchange, never
// the fake's "retire failed".
TEST_F(Dispatch, StopMatrix) {
  struct Case {
    const char* name;
    bool exchange_ok;
    bool reply_ok;
    // Three separate things: retire_process is what the caller asks, retire_ok is whether the
    // fake's retirement works, and retires is whether it should be called at all.
    bool retire_process;
    bool retire_ok;
    bool retires;
    const char* want_code;  // empty: success
    const char* want_message;
  };
  const Case cases[] = {
      {"confirmed", true, true, false, true, false, "", ""},
      {"confirmed, retire asked, retired", true, true, true, true, true, "", ""},
      {"confirmed, retire asked, retirement failed", true, true, true, false, true, "", ""},
      {"refused, retired", true, false, false, true, true, "", ""},
      {"refused, retirement failed", true, false, false, false, true, "busy", "engine busy"},
      {"refused with retire asked, retirement failed", true, false, true, false, true, "busy",
       "engine busy"},
      {"unreachable, retired", false, false, false, true, true, "", ""},
      {"unreachable, retirement failed", false, false, true, false, true, "ENGINE_IPC",
       "dial failed"},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so that front, back and the counts below see one call's log.
    ops_ = std::make_shared<FakeOperations>();
    ops_->exchange_ok = c.exchange_ok;
    ops_->exchange_error = "dial failed";
    ops_->response.ok = c.reply_ok;
    ops_->response.state = c.reply_ok ? "Idle" : "Stopping";
    if (!c.reply_ok) {
      ops_->response.errorCode = "busy";
      ops_->response.error = "engine busy";
    }
    ops_->retire_ok = c.retire_ok;
    Answer a = Call("stop", Map({{"retireProcess", EncodableValue(c.retire_process)},
                                 {"opId", EncodableValue("ui-stop")}}));
    if (std::string(c.want_code).empty()) {
      EXPECT_EQ(a.kind, "success") << c.name << ": " << a.code;
    } else {
      EXPECT_EQ(a.code, c.want_code) << c.name;
      EXPECT_EQ(a.message, c.want_message) << c.name;
    }
    bool retired = std::find(ops_->log.begin(), ops_->log.end(), "retire") != ops_->log.end();
    EXPECT_EQ(retired, c.retires) << c.name;
    EXPECT_EQ(ops_->log.front(), "begin") << c.name;
    EXPECT_EQ(ops_->log.back(), "end") << c.name;
    // Exactly one note for each outcome, even when the engine was unreachable, and no "ensure",
    // because a stop must not launch the helper it is meant to end.
    EXPECT_EQ(std::count(ops_->log.begin(), ops_->log.end(), "note"), 1) << c.name;
    EXPECT_EQ(std::count(ops_->log.begin(), ops_->log.end(), "ensure"), 0) << c.name;
  }
  // A refused stop without an error code or text.
  ops_ = std::make_shared<FakeOperations>();
  // With retirement failing too, the empty reply decides the answer: the code falls back to
  // "stop", while the message stays empty, unlike the "engine error" of the launching methods.
  ops_->retire_ok = false;
  Answer a = Call("stop");
  EXPECT_EQ(a.code, "stop");
  EXPECT_EQ(a.message, "");
}

TEST_F(Dispatch, StopEvents) {
  std::vector<std::string> events;
  SetPluginEventObserver([&](std::string_view e, std::string_view) { events.emplace_back(e); });
  ops_->response.ok = true;
  ops_->response.state = "Idle";
  Call("stop", Map({{"retireProcess", EncodableValue(true)}}));
  // The second stop does not ask for retirement; it runs because the exchange failed, which gives
  // the last two events below.
  ops_->exchange_ok = false;
  ops_->retire_ok = false;
  Call("stop");
  // The observer refers to the local vector, so it is removed before the vector goes out of scope;
  // a later event would otherwise write into a dead object.
  SetPluginEventObserver(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "recovery_stop_ipc_begin", "recovery_stop_ipc_complete ok=1 idle=1",
                        "recovery_stop_retire_begin", "recovery_stop_retire_complete",
                        "recovery_stop_ipc_begin", "recovery_stop_ipc_failed",
                        "recovery_stop_retire_begin", "recovery_stop_retire_failed"}));
}

TEST_F(Dispatch, DiagnosticReportAndCoreVersion) {
  std::vector<std::string> events;
  SetPluginEventObserver([&](std::string_view e, std::string_view) { events.emplace_back(e); });
  ops_->exchange_ok = false;
  // A failed exchange is answered as a success with a fixed text, so the caller gets a report to
  // show instead of an error.
  EXPECT_TRUE(Call("diagnosticLogs").value ==
              EncodableValue("Windows engine diagnostics unavailable (IPC failed)"));
  EXPECT_TRUE(Call("coreVersion").value == EncodableValue(kBuiltInCoreVersion));
  SetPluginEventObserver(nullptr);
  // The helper that could not be asked leaves one event each; the answers stand in for it.
  EXPECT_EQ(events,
            (std::vector<std::string>{"diagnostic_report_ipc_failed", "core_version_ipc_failed"}));
  ops_->exchange_ok = true;
  ops_->response.ok = true;
  ops_->response.state = "Idle";
  // The reply has a state but no diagnostic text, so a fixed second line takes its place. Passing
  // diagnosticLogs as false does not turn the report off.
  EXPECT_TRUE(Call("diagnosticLogs", Map({{"diagnosticLogs", EncodableValue(false)}})).value ==
              EncodableValue("Windows engine state=Idle\nengine diagnostics unavailable (older "
                             "engine)"));
  // The helper's text follows the state line unchanged, including its final newline.
  ops_->response.diagnosticLogs = "line one\nengine-session=ui-1-1\n";
  EXPECT_TRUE(Call("diagnosticLogs").value ==
              EncodableValue("Windows engine state=Idle\nline one\nengine-session=ui-1-1\n"));
  ops_->response.coreVersion = "9.9.9";
  EXPECT_TRUE(Call("coreVersion").value == EncodableValue("9.9.9"));
  // Five, because the fake records the two exchanges that failed as well.
  ASSERT_EQ(ops_->sent.size(), 5u);
  for (const auto& req : ops_->sent) {
    EXPECT_EQ(req.command, "status");
    EXPECT_EQ(req.routingMode, korvix::engine_wire::RoutingMode::rule);
    EXPECT_TRUE(req.opId.empty() && req.shareUrl.empty() && req.routingRules.empty());
  }
  // Requests 0, 2 and 3 come from "diagnosticLogs", 1 and 4 from "coreVersion". Diagnostics are
  // requested for the report and not for the version.
  EXPECT_TRUE(ops_->sent[0].diagnostics);
  EXPECT_FALSE(ops_->sent[1].diagnostics);
  EXPECT_TRUE(ops_->sent[3].diagnostics);
  EXPECT_FALSE(ops_->sent[4].diagnostics);
  // Neither launches the helper nor opens the transition.
  EXPECT_EQ(std::count(ops_->log.begin(), ops_->log.end(), "ensure"), 0);
  EXPECT_EQ(std::count(ops_->log.begin(), ops_->log.end(), "begin"), 0);
}

TEST_F(Dispatch, InspectionAndRepairReplies) {
  Answer a = Call("inspectNetworkConflict");
  ASSERT_EQ(a.kind, "success");
  // The reply lists at most the first three names while the count stays 4, so the count must not
  // be derived from the list.
  EXPECT_TRUE(a.value == Map({{"foreignTunnelCount", EncodableValue(4)},
                              {"foreignTunnelNames", EncodableValue(EncodableList{"a", "b", "c"})},
                              {"korvixTunnelUp", EncodableValue(false)},
                              {"defaultRouteIsTunnel", EncodableValue(true)},
                              {"userProxyEnabled", EncodableValue(false)}}));
  a = Call("inspectUserProxy");
  EXPECT_EQ(a.code, "proxy_inspect_failed");
  EXPECT_EQ(a.message, "registry unreadable");
  a = Call("clearUserProxy", Map({{"token", EncodableValue("t1")}}));
  EXPECT_TRUE(a.value == EncodableValue("Software\\Korvix\\InstallRepair\\ProxyBackups\\1"));
  // A token that is not a string is read as empty, which the fake refuses like any token other
  // than "t1".
  a = Call("clearUserProxy", Map({{"token", EncodableValue(1)}}));
  EXPECT_EQ(a.code, "proxy_repair_failed");
  EXPECT_EQ(a.message, "proxy settings changed since preview");
}

TEST_F(Dispatch, ProtectedTcpProbe) {
  struct Case {
    EncodableValue args;
    const char* code;  // empty: success
    const char* message;
    // Null in the refused rows. It is read only in the success branch, since comparing a string
    // with a null pointer is undefined.
    const char* connect;
  };
  const int64_t wrapped = (int64_t{1} << 32) + 443;
  // A port of the wrong type and a port of the wrong value part ways: the text "80" counts as
  // absent and gives 443, while the integers 0 and 70000 are read and then refused as out of
  // range.
  const Case cases[] = {
      {Map({{"host", EncodableValue("h")}}), "", "", "connect h:443 t=5000 plain"},
      {Map({{"host", EncodableValue("h")},
            {"port", EncodableValue(int64_t{8443})},
            {"timeoutMs", EncodableValue(900)}}),
       "", "", "connect h:8443 t=900 plain"},
      {Map({{"host", EncodableValue("h")}, {"port", EncodableValue("80")}}), "", "",
       "connect h:443 t=5000 plain"},
      {Map({{"host", EncodableValue("h")}, {"port", EncodableValue(0)}}), "probe", "invalid port",
       nullptr},
      {Map({{"host", EncodableValue("h")}, {"port", EncodableValue(70000)}}), "probe",
       "invalid port", nullptr},
      // A 64-bit port is not cut to its low 32 bits; outside the 32-bit range it is absent.
      {Map({{"host", EncodableValue("h")}, {"port", EncodableValue(wrapped)}}), "", "",
       "connect h:443 t=5000 plain"},
      {Map({{"host", EncodableValue("")}}), "probe", "missing host", nullptr},
      {EncodableValue(EncodableList{"h"}), "probe", "missing host", nullptr},
  };
  for (const auto& c : cases) {
    ops_->log.clear();
    Answer a = Call("protectedTcpProbe", c.args);
    if (std::string(c.code).empty()) {
      EXPECT_EQ(a.kind, "success") << a.code << " " << a.message;
      EXPECT_TRUE(a.value == EncodableValue(42));
      ASSERT_EQ(ops_->log.size(), 1u);
      EXPECT_EQ(ops_->log[0], c.connect);
    } else {
      EXPECT_EQ(a.code, c.code);
      EXPECT_EQ(a.message, c.message);
      // Refused arguments never get as far as a connection attempt.
      EXPECT_TRUE(ops_->log.empty());
    }
  }
  // With the tunnel up the connect must be physical; the rows above ran with it down and were
  // plain.
  ops_->tunnel_up = true;
  ops_->tunnel_reason = "A3";
  ops_->connect_ok = false;
  ops_->log.clear();
  Answer a = Call("protectedTcpProbe", Map({{"host", EncodableValue("h")}}));
  EXPECT_EQ(a.code, "probe");
  // connect_error is empty here, so the answer falls back to "unknown" instead of an empty
  // message.
  EXPECT_EQ(a.message, "unknown");
  EXPECT_EQ(ops_->log.back(), "connect h:443 t=5000 physical");
  EXPECT_EQ(ops_->debugger.back(), "KorvixVerify step=ping transport=physical verdict=fail\n");
  // The debugger lines were never cleared: the first belongs to the first row of the table, run
  // with the tunnel down, and the last to the failed call just made.
  EXPECT_EQ(ops_->debugger.front(), "KorvixVerify step=ping transport=process verdict=pass\n");
}

TEST_F(Dispatch, DirectNetworkHttp) {
  std::vector<std::string> events;
  SetPluginEventObserver([&](std::string_view e, std::string_view) { events.emplace_back(e); });
  Answer a = Call("directNetworkHttp", Map({{"method", EncodableValue("POST")}}));
  EXPECT_EQ(a.code, "physical_http");
  EXPECT_EQ(a.message, "missing url");
  EXPECT_TRUE(ops_->http.empty());

  // No tunnel can be up: the app is told to send the request itself.
  a = Call("directNetworkHttp", Map({{"url", EncodableValue("https://api.example/v1/x")}}));
  // The operation is still called, with physical false, and its "bypass" error is turned into a
  // success that holds this single entry.
  EXPECT_TRUE(a.value == Map({{"bypass", EncodableValue(true)}}));
  ASSERT_EQ(ops_->http.size(), 1u);
  EXPECT_EQ(ops_->http[0].method, "GET");
  // No "body" key was passed. The PUT below passes the key with null, and that alone makes the
  // body present.
  EXPECT_FALSE(ops_->http[0].hasBody);
  EXPECT_EQ(ops_->http[0].timeoutMs, 30000);
  EXPECT_FALSE(ops_->http[0].physical);

  ops_->tunnel_up = true;
  ops_->tunnel_reason = "";
  ops_->http_ok = true;
  ops_->http_response.status = 201;
  ops_->http_response.body = {1, 2, 3};
  ops_->http_response.headers = {{"x-a", "1"}};
  // Only pairs with both a string key and a string value are kept, so "Bad" and the key 9 are
  // dropped and Accept remains.
  EncodableMap headers{{EncodableValue("Accept"), EncodableValue("a/b")},
                       {EncodableValue("Bad"), EncodableValue(5)},
                       {EncodableValue(9), EncodableValue("v")}};
  a = Call("directNetworkHttp", Map({{"url", EncodableValue("https://h/")},
                                     {"method", EncodableValue("PUT")},
                                     {"body", EncodableValue()},
                                     {"headers", EncodableValue(headers)},
                                     {"timeoutMs", EncodableValue(1500)}}));
  // The comparison is exact, so it also shows that "contentType" is left out while the response
  // has none.
  EXPECT_TRUE(a.value == Map({{"bypass", EncodableValue(false)},
                              {"status", EncodableValue(201)},
                              {"bodyBytes", EncodableValue(std::vector<uint8_t>{1, 2, 3})},
                              {"headers", Map({{"x-a", EncodableValue("1")}})}}));
  ASSERT_EQ(ops_->http.size(), 2u);
  // Valid only until the next call, because that call appends to http and can move its elements.
  const auto& req = ops_->http[1];
  EXPECT_TRUE(req.hasBody);  // a null body is an empty body that is present
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.timeoutMs, 1500);
  EXPECT_TRUE(req.physical);
  EXPECT_EQ(req.headers, (std::map<std::string, std::string>{{"Accept", "a/b"}}));

  ops_->http_response.contentType = "application/json";
  a = Call("directNetworkHttp",
           Map({{"url", EncodableValue("https://h/")}, {"body", EncodableValue("{}")}}));
  // Refers into the answer held by a, so it must not be used once a is assigned again below.
  const auto& reply = a.value.Get<EncodableMap>();
  EXPECT_TRUE(reply.at(EncodableValue("contentType")) == EncodableValue("application/json"));
  EXPECT_EQ(ops_->http[2].body, "{}");

  // The tunnel is still up, so this is a real request failure: its text is passed on under the
  // same code as a missing url.
  ops_->http_ok = false;
  ops_->http_error = "timedOut";
  a = Call("directNetworkHttp", Map({{"url", EncodableValue("https://h/")}}));
  EXPECT_EQ(a.code, "physical_http");
  EXPECT_EQ(a.message, "timedOut");
  ops_->http_error = "";
  EXPECT_EQ(Call("directNetworkHttp", Map({{"url", EncodableValue("https://h/")}})).message,
            "unknown");
  SetPluginEventObserver(nullptr);
  // The call without a url leaves no mode event, so the first event comes from the bypassed
  // request.
  EXPECT_EQ(events.front(), "direct_http_mode=bypass reason=A1");
  // The fake's reason is empty here and the event says A2, so an empty reason with the tunnel up
  // is filled in, while the A1 above matches the fake's own reason.
  EXPECT_EQ(events.back(), "direct_http_mode=physical reason=A2");
}

TEST_F(Dispatch, RecoverNetworkAnswersFromItsOwnThread) {
  Answer a = Call("recoverNetwork", Map({{"x", EncodableValue(1)}}));
  EXPECT_TRUE(a.value == EncodableValue("ok markers=0 dns=flushed"));
  // Recovery runs without a transition and without launching the helper, and the argument it does
  // not know is ignored.
  EXPECT_EQ(ops_->log, (std::vector<std::string>{"recover"}));
}

TEST(ArgumentReaders, TypesAndDefaults) {
  // "l" is the lowest 32-bit value, held in 64 bits, and "big" is one above the highest,
  // 2147483647, so the two sit on either side of what GetIntArg accepts.
  EncodableValue args = Map({{"s", EncodableValue("t")},
                             {"i", EncodableValue(-5)},
                             {"l", EncodableValue(int64_t{-2147483648})},
                             {"big", EncodableValue(int64_t{2147483648})},
                             {"b", EncodableValue(true)},
                             {"n", EncodableValue()}});
  EXPECT_EQ(GetStringArg(args, "s"), "t");
  EXPECT_EQ(GetStringArg(args, "i"), "");
  EXPECT_EQ(GetStringArg(args, "S"), "");
  EXPECT_EQ(GetIntArg(args, "i", 7), -5);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign
  // applies only after the literal has been typed.
  EXPECT_EQ(GetIntArg(args, "l", 7), -2147483647 - 1);
  EXPECT_EQ(GetIntArg(args, "big", 7), 7);
  // A boolean is not taken as 0 or 1; it counts as absent and gives the fallback.
  EXPECT_EQ(GetIntArg(args, "b", 7), 7);
  EXPECT_TRUE(GetBoolArg(args, "b"));
  EXPECT_FALSE(GetBoolArg(args, "n"));
  // The value is true but it is not a map, so there is no key to find and the answer is false.
  EXPECT_FALSE(GetBoolArg(EncodableValue(true), "b"));
}

}  // namespace
}  // namespace korvix_engine
