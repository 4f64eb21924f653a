/*
 * Ends connections on behalf of a user's disconnect, a disposal, a quit, a network recovery or a
 * lost engine. These paths raise operationGeneration_ and compare it again after waiting, so an
 * operation overtaken by a newer one leaves the record alone. Stops made for a live controller run
 * under the engine lock through lockedStop or lockedRecover, while the clean-up left by dispose
 * goes through the queue of ShellEngineGeneration, which outlives controllers. A disconnect
 * reports a failed stop in the record instead of throwing, and quit and disconnectIfCurrent read
 * their result from there.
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

// Must run inside withEngineLock. Without a generation in `a` the stop is sent whatever has
// happened meanwhile, which is what quit's retire stop needs.
Task<void> ShellConnectionController::lockedStop(Self self, std::optional<uint64_t> a,
                                                 std::string opId,
                                                 std::optional<std::string> nodeKey, bool mark,
                                                 bool retire) {
  // The generation may have moved on while this waited for the lock. Returning normally looks like
  // success, so disconnectBody tests the generation again before it believes the outcome.
  if (a && !self->current(*a)) co_return;
  Task<void> stopped = self->deps_.orchestrator.stop(opId, nodeKey, retire);
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(stopped));
  // Marked before the rethrow, so a stop that failed counts for the settle wait too.
  if (mark) self->deps_.settle.mark();
  outcome.rethrow();
}

// ---- disconnect ----

Task<void> ShellConnectionController::disconnect() {
  ++stopGeneration_;
  // Cleared here and not in disconnectInternal, so a caller that enters there directly must clear
  // it itself, as quitImpl does.
  pendingReconnectKey_.reset();
  return disconnectInternal(shared_from_this(), false, false);
}

// Lets one stop run at a time and joins later calls to it. forceNativeStop turns off the early
// returns, so a stop goes out even from a clean idle record; preserveSwitching keeps the record
// counted as connected through the stop.
Task<void> ShellConnectionController::disconnectInternal(Self self, bool forceNativeStop,
                                                         bool preserveSwitching) {
  if (self->disconnectInFlight_) {
    // A copy, because the call that started the stop resets the member when it ends.
    Task<void> running = *self->disconnectInFlight_;
    auto priorStop = async::settled(running);
    co_await priorStop;
    if (!forceNativeStop) {
      if (self->disposed_ || preserveSwitching) co_return;
      // The stop just waited for may have begun with preserveSwitching and left the flag set;
      // effectivePhase would then still say connected after a plain disconnect.
      if (self->record().switching) self->change({.switching = false});
      co_return;
    }
  }
  if (!forceNativeStop) {
    if (self->isCleanIdle()) {
      // Overtakes an attempt that is between its steps, for example in its orphan reap.
      ++self->operationGeneration_;
      co_return;
    }
    const auto& r = self->record();
    // Only the switching flag is left, so no engine stop is needed. A failed stop or a held op id
    // is excluded, since there the engine may still have to be stopped.
    if (r.phase == Phase::idle && !preserveSwitching && r.switching &&
        r.errorCode.value_or("") != kStopFailed && r.opId.value_or("").empty()) {
      self->change({.switching = false});
      co_return;
    }
  }
  Task<void> body = disconnectBody(self, preserveSwitching);
  self->disconnectInFlight_ = body;
  auto stopDone = async::settled(body);
  co_await stopDone;
  // A forced call waiting on this body may resume first and store its own body here; clearing that
  // one would let a third call start a stop beside it.
  if (self->disconnectInFlight_ && self->disconnectInFlight_->sameAs(body)) {
    self->disconnectInFlight_.reset();
  }
}

Task<void> ShellConnectionController::disconnectBody(Self self, bool preserveSwitching) {
  const uint64_t a = ++self->operationGeneration_;
  // Copied before the first wait: the record written at the end starts out empty, and after a
  // failed stop both values are put back from here.
  const std::optional<std::string> heldOp = self->record().opId;
  const std::optional<std::string> heldNode = self->record().activeNodeKey;
  const std::string priorOp = heldOp.value_or("").empty() ? "ui-stop" : *heldOp;
  const std::string node = heldNode.value_or("");
  // Labels the diagnostics only; the engine is given priorOp.
  const std::string stopId = self->newOpId("stop-", a);
  self->beginDiag(node.empty() ? "none" : node, stopId,
                  self->connectedRoutingMode_.value_or(self->storedRoutingMode()), a);
  self->line("phase=disconnect start priorOp=" + diag::safeToken(priorOp), stopId);
  self->change({.phase = Phase::disconnecting, .switching = preserveSwitching});

  std::optional<std::string> nodeArg;
  if (!node.empty()) nodeArg = node;
  Task<void> stopped = self->withEngineLock(
      [self, a, priorOp, nodeArg] { return lockedStop(self, a, priorOp, nodeArg, true, false); });
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(stopped));
  const bool ok = outcome.ok();
  // Also catches the case where lockedStop returned without stopping anything. The record now
  // belongs to the newer operation, so only the diagnostics entry is closed.
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", stopId);
    co_return;
  }
  self->connectedRoutingMode_.reset();
  // The phase starts as idle, so a failed stop ends idle as well and is told apart by errorCode.
  ShellConnectionState s;
  s.switching = preserveSwitching;
  if (ok) {
    self->line("phase=disconnect ok", stopId);
    self->deps_.diag.end("", "disconnected", stopId);
  } else {
    self->line("phase=disconnect fail", stopId);
    self->deps_.diag.end(std::string(kStopFailed), "failed", stopId);
    // Until a stop succeeds the record keeps what it stops, so the retry's stop names the node
    // and its business session is ended then.
    s.errorCode = kStopFailed;
    s.opId = heldOp;
    s.activeNodeKey = heldNode;
  }
  self->set(s);
}

// Does not wait for the engine: it copies what the clean-up needs and queues it. A second call
// does nothing.
void ShellConnectionController::dispose() {
  if (disposed_) return;
  ++operationGeneration_;
  disposed_ = true;
  if (watch_) watch_->dispose();
  const auto& r = record();
  // A stop that failed leaves the phase idle but keeps its op id, so a held op id calls for a
  // clean-up even when nothing is running.
  if (!r.running() && r.opId.value_or("").empty()) return;
  const std::string opId = r.opId.value_or("").empty() ? "dispose-cleanup" : *r.opId;
  const std::optional<std::string> node = r.activeNodeKey;
  // This and the orchestrator are kept as plain pointers, so both must outlive the queued
  // clean-up.
  ShellEngineGeneration* gen = &deps_.engineGeneration;
  const uint64_t seen = gen->generation();
  business::ConnectionOrchestrator* orch = &deps_.orchestrator;
  business::WindowsPostStopSettle settle = deps_.settle;
  std::function<void(const std::string&)> console = deps_.debugLine;
  // Independent of this controller, which may be gone before the clean-up runs; a newer
  // connect or recovery takes the engine over and the clean-up is skipped.
  struct Cleanup {
    // Takes everything by value so that the coroutine's own frame holds it; captures of a
    // coroutine lambda would die with the lambda.
    static Task<void> run(ShellEngineGeneration* gen, uint64_t seen,
                          business::ConnectionOrchestrator* orch,
                          business::WindowsPostStopSettle settle,
                          std::function<void(const std::string&)> console, std::string opId,
                          std::optional<std::string> node) {
      // Compared when the queue reaches this action: with seen 4, a recovery that advanced to 5 in
      // the meantime makes it return without a stop.
      if (gen->generation() != seen) co_return;
      Task<void> stopped = orch->stop(opId, node);
      const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(stopped));
      if (!outcome && console) {
        console("KorvixConnect: " + ignoredText("disposeStop", outcome.error()));
      }
      settle.mark();
    }
  };
  async::detach(gen->runExclusive([gen, seen, orch, settle, console, opId, node] {
    return Cleanup::run(gen, seen, orch, settle, console, opId, node);
  }),
                nullptr);
}

void ShellConnectionController::teardown() {
  dispose();
  deps_.engine.close();
}

// ---- stop of one connection, quit, recovery ----

Task<bool> ShellConnectionController::disconnectIfCurrent(std::string opId) {
  return disconnectIfCurrentImpl(shared_from_this(), std::move(opId));
}

Task<bool> ShellConnectionController::disconnectIfCurrentImpl(Self self, std::string opId) {
  // An absent op id in the record equals no string, not even an empty one.
  if (self->record().phase != Phase::connected || self->record().opId != opId) co_return false;
  Task<void> running = self->disconnect();
  // Read after the call and before the wait, so that it includes the increment made by this
  // disconnect; a later operation then makes the result false.
  const uint64_t g = self->operationGeneration_;
  co_await running;
  // Idle alone does not prove success, because a failed stop ends idle with an error code.
  co_return self->current(g) && self->record().phase == Phase::idle && !self->record().errorCode;
}

Task<void> ShellConnectionController::ensureTornDownForQuit() {
  return quitImpl(shared_from_this());
}

// Makes up to two passes of stop, settle wait, retiring stop and state query; the second runs only
// if the first leaves an orphan state. Throws if a newer operation interrupts the settle wait or
// the engine is still live at the end.
Task<void> ShellConnectionController::quitImpl(Self self) {
  ++self->stopGeneration_;
  self->pendingReconnectKey_.reset();
  std::string state(engine_wire::wireText(EngineState::idle));
  for (const char* label : {"quit-teardown", "quit-teardown-retry"}) {
    auto stopped = disconnectInternal(self, true, false);
    co_await stopped;
    if (self->record().phase == Phase::idle) {
      // The stop failure is not reported here; what a failed stop left is kept so that the
      // retry's stop still names it.
      ShellConnectionState s;
      if (self->record().errorCode == std::optional<std::string>(kStopFailed)) {
        s.opId = self->record().opId;
        s.activeNodeKey = self->record().activeNodeKey;
      }
      self->set(s);
    }
    const uint64_t g = self->operationGeneration_;
    business::SettleOptions options;
    options.isCurrent = self->isCurrentFn(g);
    auto settling =
        self->deps_.settle.runAfterSettled([] { return Task<bool>::fromValue(true); }, options);
    std::optional<bool> settled = co_await settling;
    // The action yields true, so any other result, an absent one included, means that it did not
    // run to its end.
    if (settled != std::optional<bool>(true)) {
      throw async::StateError("quit teardown superseded during settle");
    }
    Task<void> retired = self->withEngineLock([self] {
      return lockedStop(self, std::nullopt, "quit-orphan-retire", std::nullopt, false, true);
    });
    const async::Outcome<void> retire = co_await async::outcomeOf(std::move(retired));
    if (!retire) self->ignored("quitRetire", retire.error(), std::nullopt);
    Task<std::string> engineState = self->deps_.orchestrator.status();
    const async::Outcome<std::string> status = co_await async::outcomeOf(std::move(engineState));
    if (status) {
      state = status.value();
    } else {
      self->ignored("quitStatus", status.error(), std::nullopt);
      // Replaces the first pass's state too, so an old reading cannot decide the retry or the
      // throw below.
      state = engine_wire::wireText(EngineState::idle);
    }
    self->debug(std::string(label) + " status=" + diag::safeToken(state));
    if (!isOrphanState(state)) break;
  }
  // Thrown before the record is cleared, so a failed quit does not show a clean idle record.
  if (isLive(state)) throw async::StateError("engine still " + state + " after quit teardown");
  self->set(ShellConnectionState::cleanIdle());
}

Task<bool> ShellConnectionController::recoverDesktopNetwork() {
  Self self = shared_from_this();
  return recovery_.run([self] { return recoverImpl(self); });
}

Task<bool> ShellConnectionController::recoverImpl(Self self) {
  ++self->stopGeneration_;
  self->pendingReconnectKey_.reset();
  const uint64_t a = ++self->operationGeneration_;
  // Advanced before the drain: a clean-up still queued by a disposed controller then sees a new
  // generation and skips its stop, and the drain waits only for work already running.
  self->deps_.engineGeneration.advance();
  auto drained = self->deps_.engineGeneration.drain();
  co_await drained;
  if (!self->current(a)) co_return false;
  const std::string opId =
      self->record().opId.value_or("").empty() ? "recover" : *self->record().opId;
  const std::optional<std::string> node = self->record().activeNodeKey;
  self->connectedRoutingMode_.reset();
  self->change({.phase = Phase::disconnecting});

  Task<std::string> recovered =
      self->withEngineLock([self, opId, node] { return lockedRecover(self, opId, node); });
  const async::Outcome<std::string> text = co_await async::outcomeOf(std::move(recovered));
  // A prefix test: "ok" and "ok done" pass, "not ok" does not. A thrown failure gives false before
  // value() is reached.
  const bool ok = text && text.value().rfind("ok", 0) == 0;
  if (self->current(a)) {
    ShellConnectionState s;
    // Unlike a failed stop, a failed recovery keeps neither op id nor node.
    if (!ok) s.errorCode = kRecoverFailed;
    self->set(s);
  }
  co_return ok;
}

Task<std::string> ShellConnectionController::lockedRecover(Self self, std::string opId,
                                                           std::optional<std::string> node) {
  Task<void> stopping = self->deps_.orchestrator.stop(opId, node);
  const async::Outcome<void> stopped = co_await async::outcomeOf(std::move(stopping));
  // The recovery goes on; the node's business session is ended below instead.
  if (!stopped) self->ignored("recoveryStop", stopped.error(), std::nullopt);
  self->deps_.settle.mark();
  Task<std::string> recovered = self->deps_.engine.recoverNetwork();
  async::Outcome<std::string> text = co_await async::outcomeOf(std::move(recovered));
  // Done before the rethrow, so the session is released even when the recovery itself failed.
  if (!stopped && node && !node->empty()) {
    // The stop that would have ended it failed; the service still holds the node's session.
    async::detach(releaseSession(self, *node, opId), nullptr);
  }
  text.rethrow();
  co_return std::move(text).value();
}

// ---- an engine that stopped under a connection ----

// The connection is over once its engine is gone, whatever the record said: the record turns
// failed with the reason, and the network recovery runs as the recovery dialog runs it (stop,
// settle mark, "recoverNetwork"), so that a new helper undoes what the dead one journaled. A
// connect made meanwhile waits for it.
Task<void> ShellConnectionController::engineLostImpl(Self self, std::string opId, std::string why) {
  const auto& r = self->record();
  // Ignores a late report about a connection that has since ended or been replaced. An absent op
  // id matches an empty one here.
  if (self->disposed_ || r.phase != Phase::connected || r.switching ||
      r.opId.value_or("") != opId) {
    co_return;
  }
  ++self->stopGeneration_;
  self->pendingReconnectKey_.reset();
  const uint64_t a = ++self->operationGeneration_;
  // Copied now, since r refers to the live record that is changed below.
  const std::optional<std::string> node = r.activeNodeKey;
  self->connectedRoutingMode_.reset();
  self->debug("engine lost opId=" + diag::safeToken(opId) + " why=" + diag::safeToken(why));
  self->change({.errorCode = std::string(kEngineStopped), .phase = Phase::failed});
  self->deps_.engineGeneration.advance();
  Self s = self;
  // Substituted only after the comparison with the record, which needs the id as reported.
  if (opId.empty()) opId = "recover";
  auto recovering = self->deps_.engineGeneration.runExclusive([s, a, opId, node]() -> Task<void> {
    return [](Self s, uint64_t a, std::string opId, std::optional<std::string> node) -> Task<void> {
      // A newer operation may have begun while this waited in the queue; the engine is then left
      // to it.
      if (!s->current(a)) co_return;
      Task<std::string> locked =
          s->withEngineLock([s, opId, node] { return lockedRecover(s, opId, node); });
      const async::Outcome<std::string> recovered = co_await async::outcomeOf(std::move(locked));
      // The outcome goes to the debug line only; the record stays failed with kEngineStopped even
      // when the recovery succeeds.
      const std::string text = recovered ? recovered.value() : "failed";
      const std::string err = recovered ? "" : " err=" + failureToken(recovered.error());
      s->debug("engine lost recovery=" + diag::safeToken(text) + err);
    }(s, a, opId, node);
  });
  const async::Outcome<void> recovered = co_await async::outcomeOf(std::move(recovering));
  if (!recovered) self->ignored("engineLostRecovery", recovered.error(), std::nullopt);
}

}  // namespace korvix::shell
