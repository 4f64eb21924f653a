// KorvixEngine: the engine as the rest of the app uses it. It keeps no state of its own; every
// call goes to the one KorvixEnginePlatform that the app's composition root created, and any
// number of KorvixEngine objects may share it.
#pragma once

#include <functional>
#include <memory>

#include "app/async/state_cell.h"
#include "app/business/engine/korvix_engine_platform.h"

namespace korvix::business {

// Engine events. The plug-in has no event channel, so this stream never delivers; a listener
// stays subscribed without effect.
class EngineEventStream {
 public:
  using Listener = std::function<void(const std::string&)>;
  async::Subscription listen(Listener listener) const;
};

class KorvixEngine {
 public:
  explicit KorvixEngine(std::shared_ptr<KorvixEnginePlatform> platform);

  Task<void> prepare() const { return platform_->prepare(); }
  Task<void> start(std::string opId, engine_wire::RoutingMode routingMode,
                   std::vector<std::string> routingRules, std::string shareUrl) const {
    return platform_->start(std::move(opId), routingMode, std::move(routingRules),
                            std::move(shareUrl));
  }
  Task<void> reload(std::string opId, engine_wire::RoutingMode routingMode,
                    std::vector<std::string> routingRules, std::string shareUrl) const {
    return platform_->reload(std::move(opId), routingMode, std::move(routingRules),
                             std::move(shareUrl));
  }
  Task<void> stop(std::string opId, bool retireProcess = false) const {
    return platform_->stop(std::move(opId), retireProcess);
  }
  Task<std::string> status() const { return platform_->status(); }
  Task<std::string> recoverNetwork() const { return platform_->recoverNetwork(); }
  Task<int64_t> protectedTcpProbe(std::string host, int64_t port) const {
    return platform_->protectedTcpProbe(std::move(host), port);
  }
  Task<NetworkConflictSnapshot> inspectNetworkConflict() const {
    return platform_->inspectNetworkConflict();
  }
  Task<std::optional<UserProxySettings>> inspectUserProxy() const {
    return platform_->inspectUserProxy();
  }
  Task<std::string> clearUserProxy(std::string token) const {
    return platform_->clearUserProxy(std::move(token));
  }
  const EngineEventStream& events() const { return events_; }
  // The end of the program: what still waits for the engine fails now (for every KorvixEngine
  // on the same platform).
  void close() const { platform_->close(); }

  const std::shared_ptr<KorvixEnginePlatform>& platform() const { return platform_; }

 private:
  std::shared_ptr<KorvixEnginePlatform> platform_;
  EngineEventStream events_;
};

}  // namespace korvix::business
