/*
 * Turns a method name and its untyped arguments into typed work on PluginOperations and answers
 * the call. DispatchMethodCall finds the handler by name; a handler built by Method decodes first,
 * stops at a decoding error, and otherwise runs the call and hands its outcome to Answer. Expected
 * failures travel as the MethodError side of an Outcome, while exceptions end in Guarded and
 * become an internal error. Handlers that use their own thread copy what they need before the
 * worker moves on. The two Run functions near the end reuse the same calls without table, decoder
 * or guard.
 */
#include "engine_plugin/dispatch/dispatch.h"

#include <functional>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "engine_plugin/core/plugin_events.h"
#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"

namespace korvix_engine {

using korvix::Error;
using korvix::engine_wire::EngineErrorCode;
using korvix::engine_wire::EngineState;
using korvix::engine_wire::RoutingMode;
namespace arg = korvix::engine_wire::arg;
namespace method = korvix::engine_wire::method;
namespace reply = korvix::engine_wire::reply;
using korvix::engine_wire::wireText;
using korvix::toolkit::EncodableList;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

// The core the helper is built with, answered while no helper runs.
const char kBuiltInCoreVersion[] = KORVIX_CORE_MODULE_VERSION;

namespace {

// Every method is a decoder from the call's arguments to a typed request, a call of the
// operations that gives a typed reply or a method error, and an encoder of that reply. Only the
// table at the end knows the method names.

// An error answer: the code and message the app receives.
struct MethodError {
  // Either a word from the shared table or the code that the helper sent, passed through
  // unchanged.
  std::string code;
  std::string message;
};

// An error of the plug-in's own, with its code from the shared table.
MethodError EngineError(EngineErrorCode code, std::string message) {
  return MethodError{std::string(wireText(code)), std::move(message)};
}

// The value is alternative 0 and the error alternative 1; Method relies on that order to name the
// request type.
template <class T>
using Outcome = std::variant<T, MethodError>;

// Success without a value.
struct NoValue {};

// What "directNetworkHttp" answers: either the response or the word that the app must send the
// request itself.
struct DirectHttpReply {
  // When true, `response` is left empty and is not encoded.
  bool bypass = false;
  PhysicalHttpResponse response;
};

// ---- Argument access ----

EncodableValue Key(std::string_view key) { return EncodableValue(std::string(key)); }

// Null means that the arguments are no map or lack the key. A key that is present with a null
// value still gives a pointer, and DecodeDirectHttp depends on the difference. The pointer leads
// into `args` and is valid only as long as they are.
const EncodableValue* FindArg(const EncodableValue& args, std::string_view key) {
  const auto* map = args.GetIf<EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(Key(key));
  return it == map->end() ? nullptr : &it->second;
}

// Gives the app a non-empty message even when the operation supplied none.
std::string ErrorText(const Error& error) {
  return error.message().empty() ? "unknown" : error.message();
}

// ---- Encoders ----

EncodableValue Encode(std::string text) { return EncodableValue(std::move(text)); }

EncodableValue Encode(int32_t value) { return EncodableValue(value); }

EncodableValue Encode(const ConflictReport& report) {
  EncodableList names;
  // At most three names are sent, while the count is passed on as reported: five names give the
  // first three and leave the count untouched.
  for (size_t i = 0; i < report.foreignTunnelNames.size() && i < 3; ++i)
    names.emplace_back(report.foreignTunnelNames[i]);
  return EncodableValue(EncodableMap{
      {Key(reply::kForeignTunnelCount), EncodableValue(report.foreignTunnelCount)},
      {Key(reply::kForeignTunnelNames), EncodableValue(std::move(names))},
      {Key(reply::kKorvixTunnelUp), EncodableValue(report.korvixTunnelUp)},
      {Key(reply::kDefaultRouteIsTunnel), EncodableValue(report.defaultRouteIsTunnel)},
      {Key(reply::kUserProxyEnabled), EncodableValue(report.userProxyEnabled)},
  });
}

EncodableValue Encode(const UserProxyInfo& info) {
  return EncodableValue(EncodableMap{
      {Key(reply::kEnabled), EncodableValue(info.enabled)},
      {Key(reply::kServer), EncodableValue(info.server)},
      {Key(reply::kPacUrl), EncodableValue(info.pacUrl)},
      {Key(reply::kToken), EncodableValue(info.token)},
  });
}

// Taken by value so that the body can be moved into the reply instead of copied. A bypass reply
// holds the bypass flag and nothing else.
EncodableValue Encode(DirectHttpReply reply) {
  if (reply.bypass)
    return EncodableValue(EncodableMap{{Key(reply::kBypass), EncodableValue(true)}});
  PhysicalHttpResponse& resp = reply.response;
  EncodableMap headers;
  for (auto& [k, v] : resp.headers) headers.emplace(EncodableValue(k), EncodableValue(v));
  EncodableMap map{
      {Key(reply::kBypass), EncodableValue(false)},
      {Key(reply::kStatus), EncodableValue(resp.status)},
      {Key(reply::kBodyBytes), EncodableValue(std::move(resp.body))},
      {Key(reply::kHeaders), EncodableValue(std::move(headers))},
  };
  // Without a content type the key is left out rather than sent with an empty text.
  if (!resp.contentType.empty())
    map.emplace(Key(reply::kContentType), EncodableValue(resp.contentType));
  return EncodableValue(std::move(map));
}

// The branch on T is made at compile time, so NoValue needs no encoder. A new reply type needs an
// Encode overload; for types such as std::string or int32_t it must stand above this template,
// because argument-dependent lookup does not search this namespace for them.
template <class T>
void Answer(MethodResult& result, Outcome<T> outcome) {
  if (const auto* error = std::get_if<MethodError>(&outcome)) {
    result.Error(error->code, error->message);
  } else if constexpr (std::is_same_v<T, NoValue>) {
    result.Success();
  } else {
    result.Success(Encode(std::get<T>(std::move(outcome))));
  }
}

// Used on the worker and on the calls' own threads alike. An exception that leaves the function of
// a std::thread ends the process, so both known and unknown exception types are caught.
template <class Body>
void Guarded(MethodResult& result, Body&& body) {
  // A failing body still answers the call; an answer it gave already stands.
  try {
    body();
  } catch (const std::exception& e) {
    result.Error(std::string(wireText(EngineErrorCode::internal)), e.what());
  } catch (...) {
    result.Error(std::string(wireText(EngineErrorCode::internal)), "unexpected failure");
  }
}

// Starts `body` on a detached thread of its own; when no thread can be started the call is
// answered with an error at once.
void StartOwnThread(std::shared_ptr<MethodResult> result, std::function<void()> body) {
  // A failed start drops the body unrun, so the error below is then the only answer to the call.
  // The closure shares `result`, which keeps it alive after the worker has let go.
  if (!StartCallThread([result, body = std::move(body)] { Guarded(*result, body); })) {
    result->Error(std::string(wireText(EngineErrorCode::internal)), "request thread unavailable");
  }
}

// Holds the engine transition open from before the helper is launched until the reply has been
// handed over, on every way out of the command.
class TransitionBracket {
 public:
  explicit TransitionBracket(PluginOperations& ops) : ops_(ops) { ops_.BeginEngineTransition(); }
  ~TransitionBracket() { ops_.EndEngineTransition(); }
  // A copy would end the same transition a second time.
  TransitionBracket(const TransitionBracket&) = delete;
  TransitionBracket& operator=(const TransitionBracket&) = delete;

 private:
  PluginOperations& ops_;
};

// ---- Decoders ----

// One call as a decoder sees it.
struct CallArgs {
  // Both members refer into the channel call, so decoding has to finish before the handler
  // returns; a request for another thread must own its data.
  const std::string& method;
  const EncodableValue& args;
};

Outcome<NoValue> DecodeNothing(const CallArgs&) { return NoValue{}; }

// Has no failing case: missing or mistyped arguments become empty texts, an empty list or false.
// The command is the method name itself, which lets several methods share this decoder.
Outcome<EngineCommandRequest> DecodeEngineCommand(const CallArgs& call) {
  const EncodableValue& args = call.args;
  EngineCommandRequest req;
  req.command = call.method;
  req.opId = GetStringArg(args, arg::kOpId);
  req.shareUrl = GetStringArg(args, arg::kShareUrl);
  // Read as the helper reads it, so that the helper routes as the app asked.
  req.routingMode = korvix::engine_wire::routingModeOfRequest(
      korvix::text::TrimSpace(GetStringArg(args, arg::kRoutingMode)));
  if (const auto* v = FindArg(args, arg::kRoutingRules)) {
    // Anything but a list is ignored, and elements that are not texts are skipped: "a", 5, "b"
    // gives the rules "a" and "b".
    if (const auto* list = v->GetIf<EncodableList>()) {
      for (const auto& e : *list) {
        if (const auto* text = e.GetIf<std::string>()) req.routingRules.push_back(*text);
      }
    }
  }
  req.diagnostics = GetBoolArg(args, arg::kDiagnosticLogs);
  return req;
}

struct StopRequest {
  EngineCommandRequest command;
  bool retireProcess = false;
};

Outcome<StopRequest> DecodeStop(const CallArgs& call) {
  StopRequest req;
  // The get relies on DecodeEngineCommand returning a request every time. If it ever returned an
  // error, this line would throw and the app would see an internal error instead of that one.
  req.command = std::get<EngineCommandRequest>(DecodeEngineCommand(call));
  req.retireProcess = GetBoolArg(call.args, arg::kRetireProcess);
  return req;
}

// A missing token is not an error here; it reaches the operation as an empty text.
Outcome<std::string> DecodeToken(const CallArgs& call) {
  return GetStringArg(call.args, arg::kToken);
}

Outcome<TcpProbeRequest> DecodeTcpProbe(const CallArgs& call) {
  TcpProbeRequest req;
  req.host = GetStringArg(call.args, arg::kHost);
  if (req.host.empty()) return EngineError(EngineErrorCode::probe, "missing host");
  // A missing or non-integer port becomes 443, whereas an explicit 0 or 70000 is kept by GetIntArg
  // and rejected by the range check.
  req.port = GetIntArg(call.args, arg::kPort, 443);
  if (req.port < 1 || req.port > 65535) return EngineError(EngineErrorCode::probe, "invalid port");
  req.timeoutMs = GetIntArg(call.args, arg::kTimeoutMs, 5000);
  return req;
}

// The url is the one argument that must be present. A missing or empty method becomes GET, and
// header entries are kept only when name and value are both texts.
Outcome<DirectHttpRequest> DecodeDirectHttp(const CallArgs& call) {
  const EncodableValue& args = call.args;
  DirectHttpRequest req;
  req.url = GetStringArg(args, arg::kUrl);
  if (req.url.empty()) return EngineError(EngineErrorCode::physicalHttp, "missing url");
  req.method = GetStringArg(args, arg::kMethod);
  if (req.method.empty()) req.method = "GET";
  req.body = GetStringArg(args, arg::kBody);
  req.hasBody = FindArg(args, arg::kBody) != nullptr;  // a null body is an empty body
  req.timeoutMs = GetIntArg(args, arg::kTimeoutMs, 30000);
  if (const auto* h = FindArg(args, arg::kHeaders)) {
    if (const auto* map = h->GetIf<EncodableMap>()) {
      for (const auto& [k, v] : *map) {
        const auto* key = k.GetIf<std::string>();
        const auto* value = v.GetIf<std::string>();
        if (key && value) req.headers[*key] = *value;
      }
    }
  }
  return req;
}

// ---- Calls ----

EngineCommandRequest StatusRequest(bool diagnostics) {
  // Builds a request without app arguments for calls that need only the helper's report; the
  // remaining fields keep their defaults.
  EngineCommandRequest req;
  req.command = std::string(method::kStatus);
  req.diagnostics = diagnostics;
  return req;
}

// An unreachable helper is described in the text of a successful reply, so the app gets a report
// either way. With an answer, the first line holds the state and the log text follows.
Outcome<std::string> CallDiagnosticReport(PluginOperations& ops, const NoValue&,
                                          const std::string& rid) {
  auto resp = ops.SendEngineCommand(StatusRequest(true));
  if (!resp.ok()) {
    ReportPluginEvent("diagnostic_report_ipc_failed", rid);
    return std::string("Windows engine diagnostics unavailable (IPC failed)");
  }
  return "Windows engine state=" + resp->state + "\n" +
         (resp->diagnosticLogs.empty()
              ? std::string("engine diagnostics unavailable (older engine)")
              : resp->diagnosticLogs);
}

Outcome<std::string> CallCoreVersion(PluginOperations& ops, const NoValue&,
                                     const std::string& rid) {
  // Three cases: a version from the helper is returned; an answer with an empty version gives the
  // built-in one silently; a failed exchange gives the built-in one and reports an event.
  auto resp = ops.SendEngineCommand(StatusRequest(false));
  if (resp.ok() && !resp->coreVersion.empty()) return resp->coreVersion;
  // No helper answers while none runs: the built-in version stands in for it.
  if (!resp.ok()) ReportPluginEvent("core_version_ipc_failed", rid);
  return std::string(kBuiltInCoreVersion);
}

// "prepare", "start" and "reload": launch the helper, send, note the state change.
Outcome<NoValue> CallLaunchingCommand(PluginOperations& ops, const EngineCommandRequest& req,
                                      const std::string&) {
  // A failed launch ends here: nothing is sent and no state change is noted.
  if (Error launch = ops.EnsureEngineRunning(); !launch.ok())
    return EngineError(EngineErrorCode::spawn, launch.message());
  auto resp = ops.SendEngineCommand(req);
  // Noted before the outcome is examined, because a failed exchange does not prove that the helper
  // did nothing.
  ops.NoteEngineStateChange();
  // Two levels of success: `resp.ok()` says that the exchange worked, `resp->ok` that the helper
  // carried out the command.
  if (!resp.ok()) return EngineError(EngineErrorCode::ipc, resp.error().message());
  if (resp->ok) return NoValue{};
  // The helper's own code and message win. The start code fills in for an empty one, for "prepare"
  // and "reload" as well.
  return MethodError{
      resp->errorCode.empty() ? std::string(wireText(EngineErrorCode::start)) : resp->errorCode,
      resp->error.empty() ? "engine error" : resp->error};
}

// Sends without launching the helper, so asking for the state does not start it. An unreachable
// helper is an error, while an answer with an empty state counts as idle.
Outcome<std::string> CallStatus(PluginOperations& ops, const EngineCommandRequest& req,
                                const std::string&) {
  auto resp = ops.SendEngineCommand(req);
  if (!resp.ok()) return EngineError(EngineErrorCode::ipc, resp.error().message());
  return resp->state.empty() ? std::string(wireText(EngineState::idle)) : resp->state;
}

// Retires the engine process for a stop, reporting each step; true when it is gone.
bool RetireForStop(PluginOperations& ops, const std::string& rid) {
  ReportPluginEvent("recovery_stop_retire_begin", rid);
  if (ops.RetireEngineForStop().ok()) {
    ReportPluginEvent("recovery_stop_retire_complete", rid);
    return true;
  }
  ReportPluginEvent("recovery_stop_retire_failed", rid);
  return false;
}

// "stop" retires the helper when asked to, or when the helper did not confirm the stop or could
// not be reached, and then succeeds whenever the retirement does.
Outcome<NoValue> CallStop(PluginOperations& ops, const StopRequest& req, const std::string& rid) {
  // Each way out notes the state change once, after any retirement has been tried.
  ReportPluginEvent("recovery_stop_ipc_begin", rid);
  auto resp = ops.SendEngineCommand(req.command);
  if (!resp.ok()) {
    ReportPluginEvent("recovery_stop_ipc_failed", rid);
    const bool retired = RetireForStop(ops, rid);
    ops.NoteEngineStateChange();
    // With the process gone the stop has been achieved, although the helper never answered.
    if (retired) return NoValue{};
    return EngineError(EngineErrorCode::ipc, resp.error().message());
  }
  // Gives for example "recovery_stop_ipc_complete ok=1 idle=0". The idle part is for diagnosis
  // only; the decisions below look at `ok` and the retirement.
  ReportPluginEvent(std::string("recovery_stop_ipc_complete ok=") + (resp->ok ? "1" : "0") +
                        " idle=" + (resp->state == wireText(EngineState::idle) ? "1" : "0"),
                    rid);
  if (resp->ok && !req.retireProcess) {
    ops.NoteEngineStateChange();
    return NoValue{};
  }
  const bool retired = RetireForStop(ops, rid);
  ops.NoteEngineStateChange();
  // The helper confirmed the stop and only the asked-for retirement failed: still a success.
  if (retired || resp->ok) return NoValue{};
  // Reached only when the helper refused the stop and retiring it failed too; the app then gets
  // the helper's reason.
  return MethodError{
      resp->errorCode.empty() ? std::string(wireText(EngineErrorCode::stop)) : resp->errorCode,
      resp->error};
}

Outcome<ConflictReport> CallInspectNetworkConflict(PluginOperations& ops, const NoValue&,
                                                   const std::string&) {
  auto report = ops.InspectNetworkConflict();
  if (!report.ok())
    return EngineError(EngineErrorCode::conflictInspectFailed, report.error().message());
  return std::move(report).value();
}

Outcome<UserProxyInfo> CallInspectUserProxy(PluginOperations& ops, const NoValue&,
                                            const std::string&) {
  auto info = ops.InspectUserProxy();
  if (!info.ok()) return EngineError(EngineErrorCode::proxyInspectFailed, info.error().message());
  return std::move(info).value();
}

Outcome<std::string> CallClearUserProxy(PluginOperations& ops, const std::string& token,
                                        const std::string&) {
  auto backup = ops.ClearUserProxy(token);
  if (!backup.ok())
    return EngineError(EngineErrorCode::proxyRepairFailed, backup.error().message());
  return std::move(backup).value();
}

// Reads the tunnel verdict for a per-call thread and reports it under `event`.
TunnelVerdictLabel ReportedVerdict(PluginOperations& ops, const char* event) {
  // Read once per call, so the reported mode and the transport actually used agree even if the
  // cached state changes meanwhile. An empty reason is reported as "A2", giving for example
  // "probe_mode=physical reason=A2".
  TunnelVerdictLabel verdict = ops.GetTunnelStateCached();
  ReportPluginEvent(std::string(event) + "=" + (verdict.mayBeUp ? "physical" : "bypass") +
                    " reason=" + (verdict.reason.empty() ? "A2" : verdict.reason));
  return verdict;
}

// The verdict decides both the connection and the transport word in the debugger line, which is
// written for success and failure alike. The reply is the elapsed time from the operation.
Outcome<int32_t> CallTcpProbe(PluginOperations& ops, const TcpProbeRequest& req,
                              const std::string&) {
  const bool tunnel = ReportedVerdict(ops, "probe_mode").mayBeUp;
  const std::string line =
      std::string("KorvixVerify step=ping transport=") + (tunnel ? "physical" : "process");
  auto elapsed = ops.ProtectedTcpConnect(req.host, req.port, req.timeoutMs, tunnel);
  if (!elapsed.ok()) {
    ops.WriteDebuggerLine(line + " verdict=fail\n");
    return EngineError(EngineErrorCode::probe, ErrorText(elapsed.error()));
  }
  ops.WriteDebuggerLine(line + " verdict=pass\n");
  return *elapsed;
}

Outcome<DirectHttpReply> CallDirectHttp(PluginOperations& ops, const DirectHttpRequest& job,
                                        const std::string&) {
  PhysicalHttpRequestArgs req;
  req.physical = ReportedVerdict(ops, "direct_http_mode").mayBeUp;
  req.url = job.url;
  req.method = job.method;
  req.headers = job.headers;
  req.hasBody = job.hasBody;
  // Copied only when the app sent a body argument, so an absent body stays distinct from an empty
  // one.
  if (job.hasBody) req.body = job.body;
  req.timeoutMs = job.timeoutMs;
  auto resp = ops.PhysicalHttpRequest(req);
  if (resp.ok()) return DirectHttpReply{false, std::move(resp).value()};
  // The operation signals a bypass as an error whose message is exactly this word. It is turned
  // into a successful reply here, before the general error case can claim it.
  if (resp.error().message() == reply::kBypass) return DirectHttpReply{true, {}};
  return EngineError(EngineErrorCode::physicalHttp, ErrorText(resp.error()));
}

// ---- Handlers ----

// One call as a handler receives it.
struct Call {
  // The members are references that hold only while the handler runs. Work for another thread
  // copies the shared pointers and the id into its closure.
  const std::shared_ptr<PluginOperations>& ops;
  CallArgs args;
  const std::string& rid;
  const std::shared_ptr<MethodResult>& result;
};

using Handler = std::function<void(const Call&)>;

enum class Runs {
  kOnWorker,
  kInTransition,  // on the worker, inside the engine transition bracket
  kOnOwnThread,   // decoded on the worker, called and answered on a detached thread
};

// Joins a decoder and a call into one handler. The request type follows from the decoder's return
// type, and `run` must accept it together with the operations and the request id.
template <class Decode, class Run>
Handler Method(Runs runs, Decode decode, Run run) {
  return [runs, decode, run](const Call& call) {
    MethodResult& result = *call.result;
    auto call_and_answer = [&] {
      auto request = decode(call.args);
      // Bad arguments are answered here, before any operation runs and before a thread is started
      // for the call.
      if (const auto* error = std::get_if<MethodError>(&request)) {
        result.Error(error->code, error->message);
        return;
      }
      using Request = std::variant_alternative_t<0, decltype(request)>;
      if (runs != Runs::kOnOwnThread) {
        Answer(result, run(*call.ops, std::get<Request>(request), call.rid));
        return;
      }
      // The thread needs a request that outlives this handler. Holding it by shared pointer also
      // keeps the closure copyable, as std::function requires, without copying the request along
      // with it.
      auto shared = std::make_shared<Request>(std::get<Request>(std::move(request)));
      StartOwnThread(call.result,
                     [run, ops = call.ops, shared, rid = call.rid, result = call.result] {
                       Answer(*result, run(*ops, *shared, rid));
                     });
    };
    if (runs == Runs::kInTransition) {
      // Declared outside Guarded, so the transition ends after the answer even when that answer is
      // the error made from an exception.
      TransitionBracket bracket(*call.ops);
      Guarded(result, call_and_answer);
    } else {
      Guarded(result, call_and_answer);
    }
  };
}

// A fixed answer, given without looking at the arguments or the operations.
template <class T>
Handler Fixed(Outcome<T> answer) {
  // Answer takes its outcome by value, so each call works on a copy and the stored answer stays
  // intact.
  return [answer](const Call& call) { Answer(*call.result, answer); };
}

// Bypasses Method because there is nothing to decode and the operation answers through `result`
// itself. StartOwnThread still turns an exception into an error answer.
Handler RecoverNetwork() {
  return [](const Call& call) {
    StartOwnThread(call.result,
                   [ops = call.ops, result = call.result] { ops->RunNetworkRecovery(*result); });
  };
}

// Built on first use, which the language makes thread-safe for a local static, and not freed, so
// the table stays valid until the process ends. The keys are views: the texts behind the method
// names must live as long as the table.
const std::unordered_map<std::string_view, Handler>& Handlers() {
  static const auto* table = [] {
    // Shared by names that are known but refused. The app gets an explicit error for them instead
    // of the "not implemented" answer that an unknown name receives.
    const Handler forbidden =
        Fixed<NoValue>(EngineError(EngineErrorCode::forbidden, "command not allowed"));
    const Handler android_only =
        Fixed<NoValue>(EngineError(EngineErrorCode::unsupported, "Android VpnService only"));
    const Handler unsupported = Fixed<std::string>(std::string(reply::kUnsupported));
    // One handler serves three names; DecodeEngineCommand puts the actual method name into the
    // request, so the helper can still tell them apart.
    const Handler launching =
        Method(Runs::kInTransition, DecodeEngineCommand, CallLaunchingCommand);
    return new std::unordered_map<std::string_view, Handler>{
        {method::kUpdateArtifact, forbidden},
        {method::kUninstallSelf, forbidden},
        {method::kDiagnosticLogs, Method(Runs::kOnWorker, DecodeNothing, CallDiagnosticReport)},
        {method::kPrepare, launching},
        {method::kStop, Method(Runs::kInTransition, DecodeStop, CallStop)},
        {method::kStart, launching},
        {method::kReload, launching},
        {method::kStatus, Method(Runs::kOnWorker, DecodeEngineCommand, CallStatus)},
        {method::kHelperRegister, unsupported},
        {method::kHelperUnregister, unsupported},
        {method::kHelperStatus, unsupported},
        {method::kHelperResidualReport, unsupported},
        {method::kInspectNetworkConflict,
         Method(Runs::kOnWorker, DecodeNothing, CallInspectNetworkConflict)},
        {method::kInspectUserProxy, Method(Runs::kOnWorker, DecodeNothing, CallInspectUserProxy)},
        {method::kClearUserProxy, Method(Runs::kOnWorker, DecodeToken, CallClearUserProxy)},
        {method::kRecoverNetwork, RecoverNetwork()},
        {method::kHelperOpenSettings, Fixed<NoValue>(NoValue{})},
        {method::kVpnPrepare, android_only},
        {method::kVpnEstablish, android_only},
        {method::kProtectedTcpProbe, Method(Runs::kOnOwnThread, DecodeTcpProbe, CallTcpProbe)},
        {method::kDirectNetworkHttp, Method(Runs::kOnOwnThread, DecodeDirectHttp, CallDirectHttp)},
        {method::kVerifyAccessPath, Fixed<std::string>(std::string())},
        {method::kCoreVersion, Method(Runs::kOnWorker, DecodeNothing, CallCoreVersion)},
    };
  }();
  return *table;
}

}  // namespace

// Absent, null and mistyped values all read as an empty text. A caller that must tell them apart
// has to use FindArg.
std::string GetStringArg(const EncodableValue& args, std::string_view key) {
  const auto* v = FindArg(args, key);
  if (!v) return {};
  const auto* text = v->GetIf<std::string>();
  return text ? *text : std::string();
}

// Accepts both integer widths. A text, a floating-point number or a null value gives the fallback,
// just as a missing key does.
int32_t GetIntArg(const EncodableValue& args, std::string_view key, int32_t fallback) {
  const auto* v = FindArg(args, key);
  if (!v) return fallback;
  if (const auto* i = v->GetIf<int32_t>()) return *i;
  if (const auto* l = v->GetIf<int64_t>()) {
    // Cutting to the low 32 bits would turn 2^32 + 443 into 443.
    if (*l < std::numeric_limits<int32_t>::min() || *l > std::numeric_limits<int32_t>::max())
      return fallback;
    return static_cast<int32_t>(*l);
  }
  return fallback;
}

// Only a real boolean true counts; the number 1 or the text "true" reads as false.
bool GetBoolArg(const EncodableValue& args, std::string_view key) {
  const auto* v = FindArg(args, key);
  if (!v) return false;
  const auto* b = v->GetIf<bool>();
  return b && *b;
}

// Runs on the caller's thread with an already decoded job and an empty request id. No guard is in
// place, so an exception from the operations reaches the caller and not the app.
void RunProtectedTcpProbe(PluginOperations& ops, TcpProbeJob job) {
  Answer(*job.result, CallTcpProbe(ops, job, std::string()));
}

void RunDirectNetworkHttp(PluginOperations& ops, DirectHttpJob job) {
  Answer(*job.result, CallDirectHttp(ops, job, std::string()));
}

void DispatchMethodCall(const std::shared_ptr<PluginOperations>& ops, const MethodCall& call,
                        std::shared_ptr<MethodResult> result) {
  const auto& handlers = Handlers();
  auto it = handlers.find(call.method);
  // Names are matched exactly, including case.
  if (it == handlers.end()) {
    result->NotImplemented();
    return;
  }
  // Kept in a local because the Call below only refers to it; it has to outlive the handler's run.
  const std::string rid = DiagnosticRequestId(call.arguments);
  it->second(Call{ops, CallArgs{call.method, call.arguments}, rid, result});
}

// The returned dispatcher shares ownership of the operations, which therefore live at least as
// long as any copy of it.
MethodDispatcher MakeDispatcher(std::shared_ptr<PluginOperations> ops) {
  return [ops](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    DispatchMethodCall(ops, call, std::move(result));
  };
}

}  // namespace korvix_engine
