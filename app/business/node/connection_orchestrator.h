// The business side of connecting a node: the node's session with the service ("node/connect",
// "node/disconnect"), the node URL envelope turned into a validated share link, and the engine
// driven through the facade. The shell's connection controller owns everything around it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/serial_queue.h"
#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/node_url/node_url.h"
#include "app/business/repositories/repositories.h"

namespace korvix::business {

class KorvixConnectionFacade {
 public:
  explicit KorvixConnectionFacade(business::KorvixEngine engine) : engine_(std::move(engine)) {}
  async::Task<void> prepare() const { return engine_.prepare(); }
  async::Task<void> stop(std::string opId, bool retireProcess) const {
    return engine_.stop(std::move(opId), retireProcess);
  }
  async::Task<std::string> status() const { return engine_.status(); }
  const business::EngineEventStream& events() const { return engine_.events(); }
  const business::KorvixEngine& engine() const { return engine_; }

 private:
  business::KorvixEngine engine_;
};

class ConnectionOrchestrator {
 public:
  using IsCurrent = std::function<bool()>;

  ConnectionOrchestrator(
      NodeRepository& nodes, KorvixConnectionFacade facade,
      NodeUrlDeobfuscator deobfuscator = NodeUrlDeobfuscator(ShareUrlValidator(8192), 16384));

  // The validated share link of the node, or "" when the operation stopped being current. The
  // node's session is released again on every way out that does not hand the link on.
  async::Task<std::string> resolveShareUrl(std::string nodeKey, std::string owner,
                                           IsCurrent isCurrent);
  async::Task<void> startShare(std::string opId, engine_wire::RoutingMode routingMode,
                               std::vector<std::string> rules, std::string shareUrl,
                               IsCurrent isCurrent);
  async::Task<void> reloadShare(std::string opId, engine_wire::RoutingMode routingMode,
                                std::vector<std::string> rules, std::string shareUrl);
  // The engine stop; then the business session of `nodeKey` is ended in the background.
  async::Task<void> stop(std::string opId, std::optional<std::string> nodeKey = std::nullopt,
                         bool retireProcess = false);
  async::Task<void> endBusinessSession(std::string nodeKey,
                                       std::optional<std::string> owner = std::nullopt);
  async::Task<std::string> status() { return facade_.status(); }

  const std::optional<std::string>& businessOwner() const { return businessOwner_; }

 private:
  static async::Task<std::string> resolveImpl(ConnectionOrchestrator* self, std::string nodeKey,
                                              std::string owner, IsCurrent isCurrent);
  static async::Task<void> endImpl(ConnectionOrchestrator* self, std::string nodeKey,
                                   std::optional<std::string> owner, std::int64_t generation);
  static async::Task<void> disconnectQuietly(NodeRepository* nodes, std::string nodeKey,
                                             std::int64_t generation);

  NodeRepository& nodes_;
  KorvixConnectionFacade facade_;
  NodeUrlDeobfuscator deobfuscator_;
  std::optional<std::string> businessOwner_;
  std::optional<std::int64_t> businessGeneration_;
  async::SerialQueue queue_;
};

}  // namespace korvix::business
