// The operations that the channel dispatch calls: the engine command client, the helper launch
// and retirement, the tunnel-state cache, network recovery, foreign-tunnel and proxy inspection,
// HTTP over the physical adapter and the protected TCP connect. Each that can fail returns its
// value or an error whose message is the UTF-8 failure text the channel answers with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/engine_wire/engine_wire.h"
#include "support/error/error.h"
#include "toolkit/method_result.h"

namespace korvix_engine {

// What one exchange with the engine helper read from its reply line.
struct EngineIpcResponse {
  bool ok = false;
  std::string state;
  std::string coreVersion;
  std::string error;
  std::string errorCode;
  std::string responseLine;
  std::string diagnosticLogs;  // decoded "diagnosticLogsBase64"; empty when absent
};

// One engine command as the helper receives it.
struct EngineCommandRequest {
  std::string command;
  std::string opId;      // sent when not empty
  std::string shareUrl;  // sent when not empty
  korvix::engine_wire::RoutingMode routingMode = korvix::engine_wire::RoutingMode::rule;
  std::vector<std::string> routingRules;
  bool diagnostics = false;
  int32_t timeoutMs = 0;  // 0: the client's default time-out
};

struct ConflictReport {
  int32_t foreignTunnelCount = 0;
  std::vector<std::string> foreignTunnelNames;  // at most three
  bool korvixTunnelUp = false;
  bool defaultRouteIsTunnel = false;
  bool userProxyEnabled = false;
};

struct UserProxyInfo {
  bool enabled = false;
  std::string server;
  std::string pacUrl;
  std::string token;
};

struct PhysicalHttpRequestArgs {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;  // byte-wise key order
  bool hasBody = false;
  std::string body;
  int32_t timeoutMs = 30000;
  bool physical = false;  // a tunnel may be up, so the request must bypass it
};

struct PhysicalHttpResponse {
  int32_t status = 0;
  std::vector<uint8_t> body;
  std::string contentType;
  std::map<std::string, std::string> headers;
};

// The tunnel-state verdict as the dispatch reads it.
struct TunnelVerdictLabel {
  bool mayBeUp = false;
  std::string reason;  // the verdict's label ("A1".."A5"), empty when it has none
};

class PluginOperations {
 public:
  virtual ~PluginOperations() = default;

  // Engine helper launch and retirement.
  virtual korvix::Error EnsureEngineRunning() = 0;
  virtual korvix::Error RetireEngineForStop() = 0;

  // The reply line read, whatever its "ok"; an error when no reply line was read.
  virtual korvix::Result<EngineIpcResponse> SendEngineCommand(
      const EngineCommandRequest& request) = 0;

  // Tunnel-state cache.
  virtual void BeginEngineTransition() = 0;
  virtual void NoteEngineStateChange() = 0;
  virtual void EndEngineTransition() = 0;
  virtual TunnelVerdictLabel GetTunnelStateCached() = 0;

  // Answers `result` exactly once (success with the summary text or "recover_failed").
  virtual void RunNetworkRecovery(korvix::toolkit::MethodResult& result) = 0;

  virtual korvix::Result<ConflictReport> InspectNetworkConflict() = 0;
  virtual korvix::Result<UserProxyInfo> InspectUserProxy() = 0;
  // The registry path of the backup taken before the proxy was turned off.
  virtual korvix::Result<std::string> ClearUserProxy(const std::string& token) = 0;

  // Fails with the text engine_wire::reply::kBypass ("bypass") at once when `physical` is false:
  // the app must send the request itself.
  virtual korvix::Result<PhysicalHttpResponse> PhysicalHttpRequest(
      const PhysicalHttpRequestArgs& request) = 0;
  // The milliseconds the connect took.
  virtual korvix::Result<int32_t> ProtectedTcpConnect(const std::string& host, int32_t port,
                                                      int32_t timeout_ms, bool physical) = 0;

  // One line for an attached debugger (the probe's verification line).
  virtual void WriteDebuggerLine(const std::string& line) = 0;
};

}  // namespace korvix_engine
