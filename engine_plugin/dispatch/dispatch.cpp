#include "engine_plugin/dispatch/dispatch.h"

#include <limits>

#include "engine_plugin/core/plugin_events.h"

namespace korvix_engine {

using korvix::toolkit::EncodableList;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

// The core the helper is built with, answered while no helper runs.
const char kBuiltInCoreVersion[] = KORVIX_CORE_MODULE_VERSION;

namespace {

const EncodableValue* FindArg(const EncodableValue& args, const char* key) {
  const auto* map = args.GetIf<EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

std::string ErrorText(const std::string& text) { return text.empty() ? "unknown" : text; }

// Holds the engine transition open from before the helper is launched until the reply has been
// handed over, on every way out of the command.
class TransitionBracket {
 public:
  TransitionBracket(PluginOperations& ops, bool open) : ops_(ops), open_(open) {
    if (open_) ops_.BeginEngineTransition();
  }
  ~TransitionBracket() {
    if (open_) ops_.EndEngineTransition();
  }
  TransitionBracket(const TransitionBracket&) = delete;
  TransitionBracket& operator=(const TransitionBracket&) = delete;

 private:
  PluginOperations& ops_;
  bool open_;
};

EngineCommandRequest ReadEngineCommand(const std::string& method, const EncodableValue& args) {
  EngineCommandRequest req;
  req.command = method;
  req.opId = GetStringArg(args, "opId");
  req.shareUrl = GetStringArg(args, "shareUrl");
  req.routingMode = GetStringArg(args, "routingMode");
  if (req.routingMode.empty()) req.routingMode = "rule";
  if (const auto* v = FindArg(args, "routingRules")) {
    if (const auto* list = v->GetIf<EncodableList>()) {
      for (const auto& e : *list) {
        if (const auto* text = e.GetIf<std::string>()) req.routingRules.push_back(*text);
      }
    }
  }
  req.diagnostics = GetBoolArg(args, "diagnosticLogs");
  return req;
}

// Retires the engine process for a stop. On success the stop is answered here and true is
// returned; on failure the caller still owes the answer.
bool RetireEngineAndAnswer(PluginOperations& ops, MethodResult& result, const std::string& rid) {
  ReportPluginEvent("recovery_stop_retire_begin", rid);
  std::string retire_error;
  if (ops.RetireEngineForStop(&retire_error)) {
    ReportPluginEvent("recovery_stop_retire_complete", rid);
    ops.NoteEngineStateChange();
    result.Success();
    return true;
  }
  ReportPluginEvent("recovery_stop_retire_failed", rid);
  return false;
}

void AnswerStopReply(PluginOperations& ops, const EngineIpcResponse& resp, bool retire,
                     MethodResult& result, const std::string& rid) {
  ReportPluginEvent(std::string("recovery_stop_ipc_complete ok=") + (resp.ok ? "1" : "0") +
                        " idle=" + (resp.state == "Idle" ? "1" : "0"),
                    rid);
  if (resp.ok && !retire) {
    ops.NoteEngineStateChange();
    result.Success();
    return;
  }
  if (RetireEngineAndAnswer(ops, result, rid)) return;
  ops.NoteEngineStateChange();
  if (!resp.ok) {
    result.Error(resp.errorCode.empty() ? "stop" : resp.errorCode, resp.error);
  } else {
    result.Success();  // the helper confirmed the stop; only the asked-for retirement failed
  }
}

void RunEngineCommand(PluginOperations& ops, const std::string& method, const EncodableValue& args,
                      MethodResult& result, const std::string& rid) {
  const bool is_stop = method == "stop";
  const bool is_transition = method != "status";
  if (method == "prepare" || method == "start" || method == "reload") {
    std::string error;
    if (!ops.EnsureEngineRunning(&error)) {
      result.Error("ENGINE_SPAWN", error);
      return;
    }
  }
  EngineCommandRequest req = ReadEngineCommand(method, args);
  const bool retire = is_stop && GetBoolArg(args, "retireProcess");
  if (is_stop) ReportPluginEvent("recovery_stop_ipc_begin", rid);

  EngineIpcResponse resp;
  std::string error;
  if (!ops.SendEngineCommand(req, &resp, &error)) {
    if (is_stop) {
      ReportPluginEvent("recovery_stop_ipc_failed", rid);
      if (RetireEngineAndAnswer(ops, result, rid)) return;
    }
    if (is_transition) ops.NoteEngineStateChange();
    result.Error("ENGINE_IPC", error);
    return;
  }
  if (is_stop) {
    AnswerStopReply(ops, resp, retire, result, rid);
    return;
  }
  if (method == "status") {
    result.Success(EncodableValue(resp.state.empty() ? std::string("Idle") : resp.state));
    return;
  }
  ops.NoteEngineStateChange();
  if (resp.ok) {
    result.Success();
  } else {
    result.Error(resp.errorCode.empty() ? "start" : resp.errorCode,
                 resp.error.empty() ? "engine error" : resp.error);
  }
}

template <class Body>
void Guarded(MethodResult& result, Body&& body) {
  // A failing body still answers the call; an answer it gave already stands.
  try {
    body();
  } catch (const std::exception& e) {
    result.Error("internal", e.what());
  } catch (...) {
    result.Error("internal", "unexpected failure");
  }
}

EngineCommandRequest StatusRequest(bool diagnostics) {
  EngineCommandRequest req;
  req.command = "status";
  req.routingMode = "rule";
  req.diagnostics = diagnostics;
  return req;
}

// Starts `body` on a detached thread of its own; when no thread can be started the call is
// answered with an error at once.
void StartOwnThread(std::shared_ptr<MethodResult> result, std::function<void()> body) {
  if (!StartCallThread([result, body = std::move(body)] { Guarded(*result, body); })) {
    result->Error("internal", "request thread unavailable");
  }
}

}  // namespace

std::string GetStringArg(const EncodableValue& args, const char* key) {
  const auto* v = FindArg(args, key);
  if (!v) return {};
  const auto* text = v->GetIf<std::string>();
  return text ? *text : std::string();
}

int32_t GetIntArg(const EncodableValue& args, const char* key, int32_t fallback) {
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

bool GetBoolArg(const EncodableValue& args, const char* key) {
  const auto* v = FindArg(args, key);
  if (!v) return false;
  const auto* b = v->GetIf<bool>();
  return b && *b;
}

void RunProtectedTcpProbe(PluginOperations& ops, TcpProbeJob job) {
  std::string reason;
  bool tunnel = ops.GetTunnelStateCached(&reason);
  ReportPluginEvent(std::string("probe_mode=") + (tunnel ? "physical" : "bypass") +
                    " reason=" + (reason.empty() ? "A2" : reason));
  const std::string line =
      std::string("KorvixVerify step=ping transport=") + (tunnel ? "physical" : "process");
  int32_t elapsed = 0;
  std::string error;
  if (ops.ProtectedTcpConnect(job.host, job.port, job.timeoutMs, tunnel, &elapsed, &error)) {
    ops.WriteDebuggerLine(line + " verdict=pass\n");
    job.result->Success(EncodableValue(elapsed));
  } else {
    ops.WriteDebuggerLine(line + " verdict=fail\n");
    job.result->Error("probe", ErrorText(error));
  }
}

void RunDirectNetworkHttp(PluginOperations& ops, DirectHttpJob job) {
  std::string reason;
  bool tunnel = ops.GetTunnelStateCached(&reason);
  ReportPluginEvent(std::string("direct_http_mode=") + (tunnel ? "physical" : "bypass") +
                    " reason=" + (reason.empty() ? "A2" : reason));
  PhysicalHttpRequestArgs req;
  req.url = std::move(job.url);
  req.method = std::move(job.method);
  req.headers = std::move(job.headers);
  req.hasBody = job.hasBody;
  if (job.hasBody) req.body = std::move(job.body);
  req.timeoutMs = job.timeoutMs;
  req.physical = tunnel;
  PhysicalHttpResponse resp;
  std::string error;
  if (ops.PhysicalHttpRequest(req, &resp, &error)) {
    EncodableMap headers;
    for (auto& [k, v] : resp.headers) headers.emplace(EncodableValue(k), EncodableValue(v));
    EncodableMap reply{
        {EncodableValue("bypass"), EncodableValue(false)},
        {EncodableValue("status"), EncodableValue(resp.status)},
        {EncodableValue("bodyBytes"), EncodableValue(std::move(resp.body))},
        {EncodableValue("headers"), EncodableValue(std::move(headers))},
    };
    if (!resp.contentType.empty())
      reply.emplace(EncodableValue("contentType"), EncodableValue(resp.contentType));
    job.result->Success(EncodableValue(std::move(reply)));
  } else if (error == "bypass") {
    job.result->Success(
        EncodableValue(EncodableMap{{EncodableValue("bypass"), EncodableValue(true)}}));
  } else {
    job.result->Error("physical_http", ErrorText(error));
  }
}

void DispatchMethodCall(const std::shared_ptr<PluginOperations>& ops_ptr, const MethodCall& call,
                        std::shared_ptr<MethodResult> result) {
  PluginOperations& ops = *ops_ptr;
  const std::string& m = call.method;
  const EncodableValue& args = call.arguments;
  const std::string rid = DiagnosticRequestId(args);
  MethodResult& r = *result;

  if (m == "update_artifact" || m == "uninstall_self") {
    r.Error("FORBIDDEN", "command not allowed");
  } else if (m == "diagnosticLogs") {
    Guarded(r, [&] {
      EngineIpcResponse resp;
      std::string error;
      if (!ops.SendEngineCommand(StatusRequest(true), &resp, &error)) {
        r.Success(EncodableValue("Windows engine diagnostics unavailable (IPC failed)"));
        return;
      }
      r.Success(EncodableValue("Windows engine state=" + resp.state + "\n" +
                               (resp.diagnosticLogs.empty()
                                    ? std::string("engine diagnostics unavailable (older engine)")
                                    : resp.diagnosticLogs)));
    });
  } else if (m == "prepare" || m == "stop" || m == "start" || m == "reload" || m == "status") {
    TransitionBracket bracket(ops, m != "status");
    Guarded(r, [&] { RunEngineCommand(ops, m, args, r, rid); });
  } else if (m == "helperRegister" || m == "helperUnregister" || m == "helperStatus" ||
             m == "helperResidualReport") {
    r.Success(EncodableValue("unsupported"));
  } else if (m == "inspectNetworkConflict") {
    Guarded(r, [&] {
      ConflictReport report;
      std::string error;
      if (!ops.InspectNetworkConflict(&report, &error)) {
        r.Error("conflict_inspect_failed", error);
        return;
      }
      EncodableList names;
      for (size_t i = 0; i < report.foreignTunnelNames.size() && i < 3; ++i)
        names.emplace_back(report.foreignTunnelNames[i]);
      r.Success(EncodableValue(EncodableMap{
          {EncodableValue("foreignTunnelCount"), EncodableValue(report.foreignTunnelCount)},
          {EncodableValue("foreignTunnelNames"), EncodableValue(std::move(names))},
          {EncodableValue("korvixTunnelUp"), EncodableValue(report.korvixTunnelUp)},
          {EncodableValue("defaultRouteIsTunnel"), EncodableValue(report.defaultRouteIsTunnel)},
          {EncodableValue("userProxyEnabled"), EncodableValue(report.userProxyEnabled)},
      }));
    });
  } else if (m == "inspectUserProxy") {
    Guarded(r, [&] {
      UserProxyInfo info;
      std::string error;
      if (!ops.InspectUserProxy(&info, &error)) {
        r.Error("proxy_inspect_failed", error);
        return;
      }
      r.Success(EncodableValue(EncodableMap{
          {EncodableValue("enabled"), EncodableValue(info.enabled)},
          {EncodableValue("server"), EncodableValue(info.server)},
          {EncodableValue("pacUrl"), EncodableValue(info.pacUrl)},
          {EncodableValue("token"), EncodableValue(info.token)},
      }));
    });
  } else if (m == "clearUserProxy") {
    Guarded(r, [&] {
      std::string backup, error;
      if (!ops.ClearUserProxy(GetStringArg(args, "token"), &backup, &error)) {
        r.Error("proxy_repair_failed", error);
        return;
      }
      r.Success(EncodableValue(backup));
    });
  } else if (m == "recoverNetwork") {
    StartOwnThread(result, [ops_ptr, result] { ops_ptr->RunNetworkRecovery(*result); });
  } else if (m == "helperOpenSettings") {
    r.Success();
  } else if (m == "vpnPrepare" || m == "vpnEstablish") {
    r.Error("UNSUPPORTED", "Android VpnService only");
  } else if (m == "protectedTcpProbe") {
    TcpProbeJob job;
    job.result = result;
    job.host = GetStringArg(args, "host");
    if (job.host.empty()) {
      r.Error("probe", "missing host");
      return;
    }
    job.port = GetIntArg(args, "port", 443);
    if (job.port < 1 || job.port > 65535) {
      r.Error("probe", "invalid port");
      return;
    }
    job.timeoutMs = GetIntArg(args, "timeoutMs", 5000);
    auto shared_job = std::make_shared<TcpProbeJob>(std::move(job));
    StartOwnThread(
        result, [ops_ptr, shared_job] { RunProtectedTcpProbe(*ops_ptr, std::move(*shared_job)); });
  } else if (m == "directNetworkHttp") {
    DirectHttpJob job;
    job.result = result;
    job.url = GetStringArg(args, "url");
    if (job.url.empty()) {
      r.Error("physical_http", "missing url");
      return;
    }
    job.method = GetStringArg(args, "method");
    if (job.method.empty()) job.method = "GET";
    job.body = GetStringArg(args, "body");
    job.hasBody = FindArg(args, "body") != nullptr;  // a null body is an empty body
    job.timeoutMs = GetIntArg(args, "timeoutMs", 30000);
    if (const auto* h = FindArg(args, "headers")) {
      if (const auto* map = h->GetIf<EncodableMap>()) {
        for (const auto& [k, v] : *map) {
          const auto* key = k.GetIf<std::string>();
          const auto* value = v.GetIf<std::string>();
          if (key && value) job.headers[*key] = *value;
        }
      }
    }
    auto shared_job = std::make_shared<DirectHttpJob>(std::move(job));
    StartOwnThread(
        result, [ops_ptr, shared_job] { RunDirectNetworkHttp(*ops_ptr, std::move(*shared_job)); });
  } else if (m == "verifyAccessPath") {
    r.Success(EncodableValue(std::string()));
  } else if (m == "coreVersion") {
    Guarded(r, [&] {
      EngineIpcResponse resp;
      std::string error;
      if (ops.SendEngineCommand(StatusRequest(false), &resp, &error) && !resp.coreVersion.empty()) {
        r.Success(EncodableValue(resp.coreVersion));
      } else {
        r.Success(EncodableValue(kBuiltInCoreVersion));
      }
    });
  } else {
    r.NotImplemented();
  }
}

MethodDispatcher MakeDispatcher(std::shared_ptr<PluginOperations> ops) {
  return [ops](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    DispatchMethodCall(ops, call, std::move(result));
  };
}

}  // namespace korvix_engine
