/*
 * Moves a connection to another node. Requested keys go into one shared slot,
 * pendingReconnectKey_, and a single running loop drains it, so a burst of requests ends on the
 * newest key. For each key the loop either has the engine reload with the tunnel kept, or
 * disconnects and connects in full; a reload that fails falls back to the full way. Two counters
 * guard the waits: a moved stopGeneration_ ends the loop, and operationGeneration_ tells a reload
 * that a later operation has replaced it, so both are compared again after awaits.
 */
#include "app/shell/connection/connection_controller.h"

#include <chrono>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/errors/errors.h"
#include "app/business/node_url/node_url.h"
#include "app/shell/debug/diag_filters.h"
#include "app/shell/gen/translations.h"
#include "app/shell/connection/connection_internal.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::shell {

using namespace connection_internal;

// ---- reconnect ----

Task<void> ShellConnectionController::reconnect(std::string nodeKey) {
  // The coroutine gets a strong reference by value, which keeps the controller alive in its frame
  // across every suspension.
  return reconnectImpl(shared_from_this(), std::move(nodeKey));
}

Task<void> ShellConnectionController::reconnectImpl(Self self, std::string nodeKey) {
  nodeKey = trim(std::move(nodeKey));
  // A blank key returns before the slot is written, so it cannot wipe out a key that is already
  // waiting.
  if (nodeKey.empty()) co_return;
  // Stored before the running check, so that a loop already at work finds it. While "a" is in
  // progress, calls for "b" and then "c" leave just "c".
  self->pendingReconnectKey_ = nodeKey;
  if (self->reconnectRunning_) {
    if (self->reconnectDone_) {
      // The run's promise is fulfilled even when the run failed, so this caller returns normally;
      // the error goes to the caller that started the run.
      Task<void> done = self->reconnectDone_->task();
      co_await done;
    }
    co_return;
  }
  const uint64_t s = self->stopGeneration_;
  self->reconnectRunning_ = true;
  self->reconnectDone_ = std::make_shared<async::Promise<void>>();
  const auto& r = self->record();
  // Decided before switching is raised below: read afterwards, a connection that is still
  // connecting would count as one with a tunnel to keep.
  const bool keepTunnel = r.phase == Phase::connected || r.switching;
  if (keepTunnel || r.phase == Phase::connecting) self->change({.switching = true});

  Task<void> switched = reconnectLoop(self, s, keepTunnel);
  // Held as a value so that the cleanup below also runs after a failure; the error is rethrown as
  // the last step.
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(switched));
  self->reconnectRunning_ = false;
  if (!self->disposed_ && self->record().switching) self->change({.switching = false});
  // The promise leaves the member before it is fulfilled, so a waiter that asks for another
  // reconnect on resuming finds the running flag down and no old promise in its way.
  if (auto done = std::exchange(self->reconnectDone_, nullptr)) done->setValue();
  // The loop can end with a key still in the slot, when the stop generation moved or a step threw.
  // That key gets a run of its own, which reads the generation anew.
  const std::string left = trim(self->pendingReconnectKey_.value_or(""));
  if (!left.empty()) {
    // Nobody waits for this run: its failure would be seen by no one else.
    std::weak_ptr<ShellConnectionController> weak = self;
    async::detach(reconnectImpl(self, left), [weak](std::exception_ptr e) {
      if (auto c = weak.lock()) c->ignored("reconnect", e, std::nullopt);
    });
  }
  outcome.rethrow();
}

Task<void> ShellConnectionController::reconnectLoop(Self self, uint64_t s, bool keepTunnel) {
  bool first = true;
  while (self->stopGeneration_ == s) {
    // Taking a key empties the slot, so whatever appears there later is a newer request.
    const std::string key =
        trim(std::exchange(self->pendingReconnectKey_, std::nullopt).value_or(""));
    if (key.empty()) break;
    if (auto code = self->refusal(key)) {
      // Only a refusal of the connected node itself disconnects here: with "hk" up, a refused "jp"
      // skips this step.
      if (self->record().phase == Phase::connected && self->record().activeNodeKey == key) {
        auto stopped = disconnectInternal(self, false, false);
        co_await stopped;
      }
      self->applyRefusal(key, *code);
      // The refusal may have stopped the tunnel: the next key goes by the phase it left.
      first = false;
      continue;
    }
    // The first key uses the decision made before switching was raised; later keys go by the phase
    // that the previous pass left.
    const bool reload = first ? keepTunnel : self->record().phase == Phase::connected;
    first = false;
    if (reload) {
      auto reloaded = reloadKeepingTunnel(self, key);
      co_await reloaded;
      continue;
    }
    {
      const auto& r = self->record();
      if (r.phase == Phase::connected || r.phase == Phase::connecting || r.switching) {
        auto stopped = disconnectInternal(self, false, true);
        co_await stopped;
      }
    }
    // The disconnect above is a wait: a stop that came in meanwhile must not be followed by a new
    // connect.
    if (self->stopGeneration_ != s) break;
    // A key that arrived during the disconnect replaces this one, so the older node is not
    // connected first just to be left again.
    std::string next = trim(std::exchange(self->pendingReconnectKey_, std::nullopt).value_or(key));
    if (next.empty()) break;
    auto connected = connectImpl(self, next);
    co_await connected;
  }
}

Task<void> ShellConnectionController::reloadKeepingTunnel(Self self, std::string nodeKey) {
  if (auto code = self->refusal(nodeKey)) {
    auto stopped = disconnectInternal(self, false, false);
    co_await stopped;
    // The record is replaced as a whole instead of amended, so details of the stopped connection
    // do not carry over.
    ShellConnectionState s;
    s.phase = Phase::failed;
    s.activeNodeKey = nodeKey;
    s.errorCode = *code;
    self->set(s);
    self->connectedRoutingMode_.reset();
    co_return;
  }
  const uint64_t a = ++self->operationGeneration_;
  const std::string opId = self->newOpId("ui-", a);
  // Read before the change below overwrites the active node; reloadBody needs it to end the old
  // node's session.
  const std::string prior = self->record().activeNodeKey.value_or("");
  self->change({.activeNodeKey = nodeKey,
                .clearError = true,
                .opId = opId,
                .phase = Phase::connected,
                .switching = true});
  self->beginDiag(nodeKey, opId, self->storedRoutingMode(), a);
  self->line("phase=reloadKeepTunnel start", opId);

  Task<void> reloaded = reloadBody(self, a, opId, nodeKey, prior);
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(reloaded));
  if (outcome) co_return;
  const auto& r = self->record();
  // A failure that arrives after another operation took over is dropped, since the record is no
  // longer this reload's to judge.
  if (!self->current(a) || r.opId != opId ||
      !(r.phase == Phase::connecting || r.phase == Phase::connected || r.switching)) {
    co_return;
  }
  const std::string code = mapShellConnectError(outcome.error());
  self->line("phase=reloadFail code=" + diag::safeToken(code) + " fallback=full-connect", opId);
  self->deps_.diag.end(code, "failed", opId);
  const uint64_t b = self->stopGeneration_;
  auto stopped = disconnectInternal(self, false, true);
  co_await stopped;
  // A waiting key or a moved stop generation outranks the fallback; the calling loop deals with
  // either.
  if (self->pendingReconnectKey_ || self->stopGeneration_ != b) co_return;
  business::SettleOptions options;
  std::weak_ptr<ShellConnectionController> weak = self;
  // The fallback stays valid while no stop came and the slot is empty or names the same node:
  // falling back to "jp", a waiting "jp" changes nothing but a waiting "hk" ends it.
  options.isCurrent = [weak, b, nodeKey] {
    auto c = weak.lock();
    return c && !c->disposed_ && c->stopGeneration_ == b &&
           (!c->pendingReconnectKey_ || *c->pendingReconnectKey_ == nodeKey);
  };
  auto settling =
      self->deps_.settle.runAfterSettled([] { return Task<bool>::fromValue(true); }, options);
  std::optional<bool> settled = co_await settling;
  if (settled == std::optional<bool>(true)) {
    auto connected = connectImpl(self, nodeKey);
    co_await connected;
  }
}

Task<void> ShellConnectionController::reloadBody(Self self, uint64_t a, std::string opId,
                                                 std::string nodeKey, std::string prior) {
  // Reloading the same node leaves its business session open; only a real change of node ends the
  // old one.
  if (!prior.empty() && prior != nodeKey) {
    const auto started = self->deps_.executor.now();
    auto ended = self->deps_.orchestrator.endBusinessSession(prior);
    co_await ended;
    self->debug("reload disconnectMs=" + std::to_string(self->msSince(started)));
  }
  if (!self->current(a)) co_return;
  const auto apiStarted = self->deps_.executor.now();
  auto resolved = self->deps_.orchestrator.resolveShareUrl(nodeKey, opId, self->isCurrentFn(a));
  std::string shareUrl = co_await resolved;
  self->debug("reload apiMs=" + std::to_string(self->msSince(apiStarted)));
  if (!self->current(a)) co_return;
  // Read once, so that the mode recorded as connected is the one handed to the engine even if the
  // setting changes during the reload.
  const engine_wire::RoutingMode mode = self->storedRoutingMode();
  const auto engineStarted = self->deps_.executor.now();
  {
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    auto reloaded = self->withEngineLock(
        [s, a, id, mode, node, shareUrl] { return lockedReload(s, a, id, mode, node, shareUrl); });
    co_await reloaded;
  }
  if (!self->current(a)) co_return;
  self->debug("reload engineMs=" + std::to_string(self->msSince(engineStarted)));
  if (self->record().opId != opId) co_return;
  self->connectedRoutingMode_ = mode;
  self->change({.phase = Phase::connected, .switching = false});
  self->deps_.diag.end("", "connected", opId);
}

Task<void> ShellConnectionController::lockedReload(Self self, uint64_t a, std::string opId,
                                                   engine_wire::RoutingMode mode,
                                                   std::string nodeKey, std::string shareUrl) {
  // Another operation may have taken over before this work got its turn; then the engine is left
  // untouched.
  if (!self->current(a)) co_return;
  Task<void> reloaded =
      self->deps_.orchestrator.reloadShare(opId, mode, self->storedRoutingRules(), shareUrl);
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(reloaded));
  // The reload was overtaken while the engine worked on it, so the engine is stopped again under
  // the same op id. A failing stop is only noted, and what is rethrown at the end is the reload's
  // own outcome.
  if (!self->current(a)) {
    Task<void> stopped = self->deps_.orchestrator.stop(opId, nodeKey);
    const async::Outcome<void> rolledBack = co_await async::outcomeOf(std::move(stopped));
    if (!rolledBack) self->ignored("supersededReloadStop", rolledBack.error(), opId);
    self->deps_.settle.mark();
  }
  outcome.rethrow();
}

}  // namespace korvix::shell
