// The operations that the channel dispatch calls: the engine command client, the helper launch
// and retirement, the tunnel-state cache, network recovery, foreign-tunnel and proxy inspection,
// HTTP over the physical adapter and the protected TCP connect. Each reports success with a flag
// and fills an optional UTF-8 failure text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  std::string routingMode = "rule";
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

class PluginOperations {
 public:
  virtual ~PluginOperations() = default;

  // Engine helper launch and retirement.
  virtual bool EnsureEngineRunning(std::string* error) = 0;
  virtual bool RetireEngineForStop(std::string* error) = 0;

  // True when a reply line was read into `response`, whatever its "ok".
  virtual bool SendEngineCommand(const EngineCommandRequest& request, EngineIpcResponse* response,
                                 std::string* error) = 0;

  // Tunnel-state cache.
  virtual void BeginEngineTransition() = 0;
  virtual void NoteEngineStateChange() = 0;
  virtual void EndEngineTransition() = 0;
  // True when a tunnel may be up; `reason` receives the verdict's label ("A1".."A5").
  virtual bool GetTunnelStateCached(std::string* reason) = 0;

  // Answers `result` exactly once (success with the summary text or "recover_failed").
  virtual void RunNetworkRecovery(korvix::toolkit::MethodResult& result) = 0;

  virtual bool InspectNetworkConflict(ConflictReport* report, std::string* error) = 0;
  virtual bool InspectUserProxy(UserProxyInfo* info, std::string* error) = 0;
  virtual bool ClearUserProxy(const std::string& token, std::string* backup_path,
                              std::string* error) = 0;

  // Fails with the text "bypass" at once when `physical` is false.
  virtual bool PhysicalHttpRequest(const PhysicalHttpRequestArgs& request,
                                   PhysicalHttpResponse* response, std::string* error) = 0;
  virtual bool ProtectedTcpConnect(const std::string& host, int32_t port, int32_t timeout_ms,
                                   bool physical, int32_t* elapsed_ms, std::string* error) = 0;

  // One line for an attached debugger (the probe's verification line).
  virtual void WriteDebuggerLine(const std::string& line) = 0;
};

}  // namespace korvix_engine
