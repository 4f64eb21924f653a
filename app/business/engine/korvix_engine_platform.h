// The app's side of the engine channel "korvix_engine": the records its replies are read into
// and the interface through which the app reaches the engine plug-in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::business {

using async::Task;

// What "inspectNetworkConflict" found: tunnels of other programs and whether the user's own
// proxy is switched on.
struct NetworkConflictSnapshot {
  int64_t foreignTunnelCount = 0;
  bool userProxyEnabled = false;
  friend bool operator==(const NetworkConflictSnapshot&, const NetworkConflictSnapshot&) = default;
};

// The current user's proxy settings as "inspectUserProxy" reported them. `token` identifies
// this reading and is handed back unchanged to "clearUserProxy".
struct UserProxySettings {
  bool enabled = false;
  std::string server;
  std::string pacUrl;
  std::string token;
  bool hasProxy() const { return enabled || !server.empty() || !pacUrl.empty(); }
  friend bool operator==(const UserProxySettings&, const UserProxySettings&) = default;
};

// One answer of "directNetworkHttp": the body already decoded from its content encoding,
// header names in lower case. A bypass answer means that no tunnel can be up and the request
// was not sent; the app then uses its own HTTP client.
struct PhysicalHttpResult {
  std::vector<uint8_t> bodyBytes;
  bool bypass = false;
  std::optional<std::string> contentType;
  std::map<std::string, std::string> headers;
  int64_t statusCode = 0;
};

// Every operation is one call on the channel and completes with its reply or fails with:
// async::PlatformException (the plug-in's error code and message, unchanged),
// async::MissingPluginException (nothing serves the channel or the method), or the app-side
// errors named at each operation.
class KorvixEnginePlatform {
 public:
  virtual ~KorvixEnginePlatform() = default;

  virtual Task<void> prepare() = 0;
  // `routingRules` are the rules' engine forms, one JSON text each, in the user's order.
  virtual Task<void> start(std::string opId, engine_wire::RoutingMode routingMode,
                           std::vector<std::string> routingRules, std::string shareUrl) = 0;
  virtual Task<void> reload(std::string opId, engine_wire::RoutingMode routingMode,
                            std::vector<std::string> routingRules, std::string shareUrl) = 0;
  virtual Task<void> stop(std::string opId, bool retireProcess) = 0;
  // The engine state text; a null reply gives "Idle".
  virtual Task<std::string> status() = 0;
  // The recovery summary; "unsupported" when the plug-in answers nothing.
  virtual Task<std::string> recoverNetwork() = 0;
  // Milliseconds of one TCP connect to host:port outside the tunnel.
  virtual Task<int64_t> protectedTcpProbe(std::string host, int64_t port) = 0;
  virtual Task<NetworkConflictSnapshot> inspectNetworkConflict() = 0;
  // None when the plug-in answers nothing.
  virtual Task<std::optional<UserProxySettings>> inspectUserProxy() = 0;
  // The path of the backup made before the settings were cleared.
  virtual Task<std::string> clearUserProxy(std::string token) = 0;
  // One HTTP exchange over the physical network (no redirects followed).
  virtual Task<PhysicalHttpResult> directNetworkHttp(std::map<std::string, std::string> headers,
                                                     std::string method, int64_t timeoutMs,
                                                     std::string url,
                                                     std::optional<std::string> body) = 0;
  // For the end of the program: every operation still unanswered fails with BrokenPromise, and
  // later ones fail at once. An engine that leaves nothing unanswered has nothing to close.
  virtual void close() {}
};

}  // namespace korvix::business
