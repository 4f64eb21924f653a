/*
 * Opens a node's session with the service, turns the returned envelope into a share link and
 * drives the engine with it. A caller gets the link from resolveShareUrl and passes it to
 * startShare or reloadShare; stop halts the engine and then has the session ended. Opening and
 * ending a session both go through queue_ and share the recorded owner and credential generation,
 * which decide whether an end still concerns that session. Work that can be overtaken asks
 * isCurrent again after a wait.
 */
#include "app/business/node/connection_orchestrator.h"

#include "app/async/combinators.h"

namespace korvix::business {

ConnectionOrchestrator::ConnectionOrchestrator(NodeRepository& nodes, KorvixConnectionFacade facade,
                                               NodeUrlDeobfuscator deobfuscator)
    : nodes_(nodes), facade_(std::move(facade)), deobfuscator_(std::move(deobfuscator)) {}

async::Task<std::string> ConnectionOrchestrator::resolveShareUrl(std::string nodeKey,
                                                                 std::string owner,
                                                                 IsCurrent isCurrent) {
  // The work may run after this call has returned, so the lambda copies the arguments. It holds
  // the orchestrator by plain pointer, which must still be valid when the work runs.
  ConnectionOrchestrator* self = this;
  return queue_.run(
      [self, nodeKey, owner, isCurrent] { return resolveImpl(self, nodeKey, owner, isCurrent); });
}

async::Task<void> ConnectionOrchestrator::disconnectQuietly(NodeRepository* nodes,
                                                            std::string nodeKey,
                                                            std::int64_t generation) {
  // Used when another failure is already waiting to be reported; an exception from here would take
  // its place.
  try {
    co_await nodes->disconnect(nodeKey, generation);
  } catch (const std::exception&) {
  }
}

async::Task<std::string> ConnectionOrchestrator::resolveImpl(ConnectionOrchestrator* self,
                                                             std::string nodeKey, std::string owner,
                                                             IsCurrent isCurrent) {
  // The operation may have been overtaken while queued. Nothing is open yet, so there is nothing
  // to release.
  if (!isCurrent()) co_return std::string();
  // Taken before the connect, so that a change of credentials during the wait shows up in the
  // comparison further down.
  const std::int64_t generation = self->nodes_.credentialGeneration();
  self->businessGeneration_ = generation;
  self->businessOwner_ = owner;
  async::Task<NodeConnectResult> connecting = self->nodes_.connect(nodeKey);
  // The failure is kept as a value because the release below needs co_await, which C++ does not
  // allow inside a catch handler.
  const async::Outcome<NodeConnectResult> connected =
      co_await async::outcomeOf(std::move(connecting));
  std::exception_ptr failure = connected.error();
  if (connected) {
    try {
      // Returning the link is the one exit that leaves the session open. When the operation is no
      // longer current, control falls through with no failure set, releases the session and
      // returns "".
      if (isCurrent()) co_return self->deobfuscator_.deobfuscate(connected.value().nodeUrl);
    } catch (...) {
      // An envelope that does not open fails as the call would have.
      failure = std::current_exception();
    }
  }
  // Not handed on: release the node's session, unless the identity changed meanwhile.
  if (self->nodes_.credentialGeneration() == generation) {
    // After a failure the disconnect is quiet, so the first error reaches the caller. Without one,
    // an error of the disconnect itself does.
    if (failure) {
      co_await disconnectQuietly(&self->nodes_, nodeKey, generation);
    } else {
      co_await self->nodes_.disconnect(nodeKey, generation);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::string();
}

async::Task<void> ConnectionOrchestrator::startShare(std::string opId,
                                                     engine_wire::RoutingMode routingMode,
                                                     std::vector<std::string> rules,
                                                     std::string shareUrl, IsCurrent isCurrent) {
  if (!isCurrent()) co_return;
  business::KorvixEngine engine = facade_.engine();
  co_await facade_.prepare();
  // The operation may have been overtaken during prepare; without this second check the engine
  // would start for it anyway.
  if (!isCurrent()) co_return;
  co_await engine.start(std::move(opId), routingMode, std::move(rules), std::move(shareUrl));
}

async::Task<void> ConnectionOrchestrator::reloadShare(std::string opId,
                                                      engine_wire::RoutingMode routingMode,
                                                      std::vector<std::string> rules,
                                                      std::string shareUrl) {
  // Unlike startShare, this neither prepares the engine nor asks whether the operation is still
  // current.
  return facade_.engine().reload(std::move(opId), routingMode, std::move(rules),
                                 std::move(shareUrl));
}

async::Task<void> ConnectionOrchestrator::stop(std::string opId, std::optional<std::string> nodeKey,
                                               bool retireProcess) {
  // If this throws, the session is not ended. opId is copied, not moved, because it is needed
  // again below as the owner.
  co_await facade_.stop(opId, retireProcess);
  if (nodeKey && !nodeKey->empty()) {
    // Detached, so stop returns without waiting for the service, and the empty handler drops any
    // error.
    async::detach(endBusinessSession(*nodeKey, opId), [](std::exception_ptr) {});
  }
}

async::Task<void> ConnectionOrchestrator::endBusinessSession(std::string nodeKey,
                                                             std::optional<std::string> owner) {
  if (nodeKey.empty()) return async::Task<void>::completed();
  // Fixed at the time of the call: if the credentials change while the work is queued, endImpl
  // sees another generation and does nothing. Before the first connect the current generation is
  // used.
  const std::int64_t generation = businessGeneration_.value_or(nodes_.credentialGeneration());
  ConnectionOrchestrator* self = this;
  return queue_.run(
      [self, nodeKey, owner, generation] { return endImpl(self, nodeKey, owner, generation); });
}

async::Task<void> ConnectionOrchestrator::endImpl(ConnectionOrchestrator* self, std::string nodeKey,
                                                  std::optional<std::string> owner,
                                                  std::int64_t generation) {
  // The session is ended only for the identity that opened it, and only by its own owner (or by
  // a caller that names none).
  bool sameIdentity = self->nodes_.credentialGeneration() == generation;
  // With "op1" recorded, a call naming "op2" ends nothing. A call that names no owner passes, as
  // does any call when none is recorded.
  bool ownerMatches = !owner || !self->businessOwner_ || *owner == *self->businessOwner_;
  if (!sameIdentity || !ownerMatches) co_return;
  co_await self->nodes_.disconnect(nodeKey, generation);
  // Cleared only after the disconnect succeeded; if it throws, the owner stays recorded.
  self->businessOwner_.reset();
}

}  // namespace korvix::business
