/*
 * Takes a node key to a running tunnel and undoes the work when a step fails or a newer operation
 * overtakes it. connectImpl claims an operation generation, clears a leftover engine, then runs
 * attempt, whose exception it receives as a value and hands to failAttempt. Because another
 * operation may run during a wait, the steps compare their generation with the controller's
 * afterwards; a mismatch means the record belongs to someone else. Engine commands go through the
 * engine lock, and the shared attempt flags tell the rollback how far the start got and whether
 * the business session still needs releasing.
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

// ---- connect ----

Task<void> ShellConnectionController::connect(std::string nodeKey) {
  // The strong reference moves into the coroutine's frame, so the controller outlives the attempt
  // even if its other owners let go.
  return connectImpl(shared_from_this(), std::move(nodeKey));
}

Task<void> ShellConnectionController::connectImpl(Self self, std::string nodeKey) {
  {
    // A call made during a connect or disconnect returns with the record untouched; it does not
    // overtake the running operation.
    const Phase p = self->record().phase;
    if (p == Phase::connecting || p == Phase::disconnecting) co_return;
  }
  // Checked before the generation is raised, so a refused node does not make an operation that is
  // still current stale.
  if (auto code = self->refusal(nodeKey)) {
    self->applyRefusal(nodeKey, *code);
    co_return;
  }
  // Makes earlier holders stale at once: when 4 becomes 5, current(4) turns false. The same number
  // ends the op id.
  const uint64_t a = ++self->operationGeneration_;
  const std::string opId = self->newOpId("ui-", a);
  self->beginDiag(nodeKey, opId, self->storedRoutingMode(), a);
  // The phase must change before the first wait; otherwise a second connect could pass the phase
  // check above while this one is suspended.
  self->change(
      {.activeNodeKey = nodeKey, .clearError = true, .opId = opId, .phase = Phase::connecting});

  self->deps_.engineGeneration.advance();
  auto drained = self->deps_.engineGeneration.drain();
  co_await drained;
  // No share link has been requested yet, so this exit closes the diagnostics without releasing a
  // business session.
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", opId);
    co_return;
  }
  self->line("phase=reap start", opId);
  auto reaped = reapOrphan(self, a);
  // True means that the leftover engine's stop failed while this attempt was still current; a
  // failed status query gives false.
  const bool reapFailed = co_await reaped;
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", opId);
    co_return;
  }
  if (reapFailed) {
    const std::string code = self->record().errorCode.value_or(std::string(kConnectFailed));
    self->line("phase=reap fail", opId);
    self->deps_.diag.end(code, "failed", opId);
    // Built anew rather than through change, so the node key and op id set at the start do not
    // carry over; the code was copied out before the record is replaced.
    ShellConnectionState s;
    s.errorCode = code;
    self->set(s);
    co_return;
  }
  self->line("phase=reap ok", opId);
  // A reap replaces the record, so the connecting state has to be put back. With nothing to reap
  // the phase is still connecting and watchers get no second update.
  if (self->record().phase != Phase::connecting) {
    self->change(
        {.activeNodeKey = nodeKey, .clearError = true, .opId = opId, .phase = Phase::connecting});
  }

  // Shared because the queued engine actions write to it and failAttempt reads it after the
  // attempt has ended.
  auto flags = std::make_shared<AttemptFlags>();
  Task<AttemptEnd> attempted = attempt(self, a, opId, nodeKey, flags);
  // The exception becomes a value here because C++ allows no co_await inside a catch handler, and
  // the rollback has to be awaited.
  const async::Outcome<AttemptEnd> end = co_await async::outcomeOf(std::move(attempted));
  if (!end) {
    auto rolledBack = failAttempt(self, a, opId, nodeKey, flags, end.error());
    co_await rolledBack;
    co_return;
  }
  // A connected end has already closed its diagnostics inside attempt; an overtaken one leaves
  // that, and the session's release, to this branch.
  if (end.value() == AttemptEnd::superseded) {
    self->deps_.diag.end("", "superseded", opId);
    auto released = releaseSession(self, nodeKey, opId);
    co_await released;
  }
}

// Runs prime, settle, resolve and start in that order. Failures leave as exceptions, while being
// overtaken is an ordinary return value, so the caller can tell a rollback from a quiet release.
Task<ShellConnectionController::AttemptEnd> ShellConnectionController::attempt(
    Self self, uint64_t a, std::string opId, std::string nodeKey,
    std::shared_ptr<AttemptFlags> flags) {
  // Prime: launch a verified engine helper when none answers.
  self->line("phase=enginePrime start", opId);
  Task<void> prepared = self->deps_.engine.prepare();
  const async::Outcome<void> primed = co_await async::outcomeOf(std::move(prepared));
  if (!primed) {
    // Held across the rollback so that the error finally reported is the helper's, not one from
    // the stop that follows.
    const std::exception_ptr primeFailure = primed.error();
    self->line("phase=enginePrime fail code=" + mapShellConnectError(primeFailure) +
                   " err=" + diag::safeToken(collapseWhitespace(failureText(primeFailure))),
               opId);
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    // The action may wait in the queue, so it owns copies of its arguments. The last two arguments
    // ask for the settle mark and leave the engine unretired.
    Task<void> stopped = self->withEngineLock([s, a, id, node] {
      return lockedStop(s, a, id, std::optional<std::string>(node), true, false);
    });
    const async::Outcome<void> rolledBack = co_await async::outcomeOf(std::move(stopped));
    // A stop that found its generation stale does nothing and still succeeds, so success counts as
    // an ended session only while this attempt is current.
    if (rolledBack) {
      // The stop ended the node's business session as well.
      flags->stopEndedSession = self->current(a);
    } else {
      self->ignored("primeRollbackStop", rolledBack.error(), opId);
    }
    // Both start flags are still false here, so failAttempt issues no second stop for this
    // failure.
    std::rethrow_exception(primeFailure);
  }
  self->line("phase=enginePrime ok", opId);
  if (!self->current(a)) co_return AttemptEnd::superseded;

  business::SettleOptions settleOptions;
  settleOptions.isCurrent = self->isCurrentFn(a);
  {
    // A weak reference lets a late diagnostics callback do nothing once the controller is gone,
    // instead of keeping it alive.
    std::weak_ptr<ShellConnectionController> weak = self;
    settleOptions.onDiag = [weak, opId](const std::string& text) {
      if (auto c = weak.lock()) c->line(text, opId);
    };
  }
  // The action itself just yields true; what matters is the wait before it. An empty or false
  // result is treated below as being overtaken.
  auto settling =
      self->deps_.settle.runAfterSettled([] { return Task<bool>::fromValue(true); }, settleOptions);
  std::optional<bool> settled = co_await settling;
  if (settled != std::optional<bool>(true) || !self->current(a)) co_return AttemptEnd::superseded;

  self->line("phase=resolveShare start", opId);
  const auto resolveStarted = self->deps_.executor.now();
  auto resolved = self->deps_.orchestrator.resolveShareUrl(nodeKey, opId, self->isCurrentFn(a));
  std::string shareUrl = co_await resolved;
  self->debug("connect apiMs=" + std::to_string(self->msSince(resolveStarted)));
  // This block serves the log alone: a link that does not parse, an empty host or port 0 skips the
  // line without ending the attempt. The host and port are written, not the link.
  if (self->current(a)) {
    if (auto ep = business::ShareEndpoint::tryParse(shareUrl)) {
      if (!ep->host.empty() && ep->port >= 1 && ep->port <= 65535) {
        self->line("entry host=" + diag::safeToken(ep->host) + " port=" + std::to_string(ep->port),
                   opId);
      }
    }
  }
  self->line("phase=resolveShare ok ms=" + std::to_string(self->msSince(resolveStarted)), opId);
  if (!self->current(a)) co_return AttemptEnd::superseded;

  // Read again after the waits, so a routing choice changed since the diagnostics began is the one
  // the engine gets.
  const engine_wire::RoutingMode mode = self->storedRoutingMode();
  self->line("phase=routingMode mode=" + std::string(engine_wire::wireText(mode)), opId);

  {
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    std::string url = std::move(shareUrl);
    // Set before the start is queued, so that a failure at any point in it makes failAttempt ask
    // whether an engine was left running.
    flags->startTried = true;
    auto started = self->withEngineLock([s, a, id, mode, node, url, flags] {
      return lockedStartShare(s, a, id, mode, node, url, flags);
    });
    co_await started;
  }

  // An overtaken start can also return normally, so reaching this line does not prove that the
  // tunnel belongs to this attempt.
  if (!self->current(a)) co_return AttemptEnd::superseded;
  // Stored before the record changes, so whoever reacts to the connected phase already finds the
  // matching mode.
  self->connectedRoutingMode_ = mode;
  self->change({.phase = Phase::connected, .switching = false});
  self->deps_.diag.end("", "connected", opId);
  co_return AttemptEnd::connected;
}

Task<void> ShellConnectionController::lockedStartShare(Self self, uint64_t a, std::string opId,
                                                       engine_wire::RoutingMode mode,
                                                       std::string nodeKey, std::string shareUrl,
                                                       std::shared_ptr<AttemptFlags> flags) {
  // A newer operation may have begun while this one queued for the lock; nothing has been started
  // yet, so there is nothing to undo.
  if (!self->current(a)) co_return;
  self->line("phase=startShare start", opId);
  Task<void> started = self->deps_.orchestrator.startShare(opId, mode, self->storedRoutingRules(),
                                                           shareUrl, self->isCurrentFn(a));
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(started));
  // Null when the start succeeded, which the two tests below rely on. Ownership is settled first
  // because an overtaken start needs its stop whether it succeeded or failed.
  const std::exception_ptr failure = outcome.error();
  if (self->current(a)) {
    if (failure) std::rethrow_exception(failure);
    flags->startDone = true;
    self->line("phase=startShare ok", opId);
    co_return;
  }
  // Overtaken while the engine started: whatever it started must not carry traffic.
  self->line("phase=rollback stop superseded", opId);
  // Called directly because the lock is already held, and because lockedStop would skip the stop
  // for a stale generation. Staying inside the lock keeps a newer start of this controller waiting
  // until this engine has been told to stop.
  Task<void> stopped = self->deps_.orchestrator.stop(opId, nodeKey);
  const async::Outcome<void> rolledBack = co_await async::outcomeOf(std::move(stopped));
  if (!rolledBack) self->ignored("supersededStartStop", rolledBack.error(), opId);
  self->deps_.settle.mark();
  // The rollback has handled the engine; the failure is of no interest to anyone any more.
  flags->startTried = false;
  if (failure) std::rethrow_exception(failure);
}

// For a start that failed with its outcome unclear: asks the engine first and stops it if it is
// live.
Task<void> ShellConnectionController::lockedRollbackIfRunning(Self self, uint64_t a,
                                                              std::string opId, std::string nodeKey,
                                                              std::shared_ptr<AttemptFlags> flags) {
  if (!self->current(a)) co_return;
  Task<std::string> engineState = self->deps_.orchestrator.status();
  const async::Outcome<std::string> state = co_await async::outcomeOf(std::move(engineState));
  // Unknown: stop anyway, a stop of an idle engine is harmless.
  if (!state) self->ignored("rollbackStatus", state.error(), opId);
  // A failed query is replaced by the running state, so it takes the same path to the stop as a
  // live engine.
  const std::string status =
      state ? state.value() : std::string(engine_wire::wireText(EngineState::running));
  if (!isLive(status) || !self->current(a)) co_return;
  Task<void> stopped = self->deps_.orchestrator.stop(opId, nodeKey);
  const async::Outcome<void> rolledBack = co_await async::outcomeOf(std::move(stopped));
  if (rolledBack) {
    // Needs no generation check, unlike the prime rollback: here the stop was really issued and
    // succeeded.
    flags->stopEndedSession = true;
  } else {
    self->ignored("rollbackStop", rolledBack.error(), opId);
  }
  self->deps_.settle.mark();
}

Task<void> ShellConnectionController::failAttempt(Self self, uint64_t a, std::string opId,
                                                  std::string nodeKey,
                                                  std::shared_ptr<AttemptFlags> flags,
                                                  std::exception_ptr failure) {
  // This reference is read just before the first wait; afterwards the code asks for the generation
  // again.
  const auto& r = self->record();
  // The generation alone is not enough: the record may have moved to another op id or phase while
  // the number stayed the same.
  const bool owns = self->current(a) && r.opId == opId &&
                    (r.phase == Phase::connecting || r.phase == Phase::connected);
  if (!owns) {
    self->line("phase=staleFailureIgnored", opId);
    self->deps_.diag.end("", "superseded", opId);
    if (!self->current(a)) {
      auto released = releaseSession(self, nodeKey, opId);
      co_await released;
    }
    co_return;
  }
  self->line("phase=rollback start", opId);
  {
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    // Stays a finished task when no start was tried, for example after a failed link lookup, so
    // the await below has nothing to undo.
    Task<void> rollback = Task<void>::completed();
    if (flags->startDone) {
      rollback = self->withEngineLock([s, a, id, node] {
        return lockedStop(s, a, id, std::optional<std::string>(node), true, false);
      });
    } else if (flags->startTried) {
      // A start that failed may still have left an engine running or starting; the record
      // must never say failed while a tunnel carries traffic.
      rollback = self->withEngineLock(
          [s, a, id, node, flags] { return lockedRollbackIfRunning(s, a, id, node, flags); });
    }
    const async::Outcome<void> rolledBack = co_await async::outcomeOf(std::move(rollback));
    if (!rolledBack) self->ignored("rollback", rolledBack.error(), opId);
  }
  // The rollback may have waited long enough to be overtaken. The session is then released unless
  // the stop has already ended it.
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", opId);
    if (flags->stopEndedSession) co_return;
    auto released = releaseSession(self, nodeKey, opId);
    co_await released;
    co_return;
  }
  if (!flags->stopEndedSession) {
    auto released = releaseSession(self, nodeKey, opId);
    co_await released;
  }
  // Releasing waits too, so ownership is checked once more before the failure is shown.
  if (self->current(a)) {
    const std::string code = mapShellConnectError(failure);
    self->line("phase=failed code=" + diag::safeToken(code), opId);
    // Goes through change, so the failed record keeps the node key and op id of this attempt.
    self->change({.errorCode = code, .phase = Phase::failed});
    self->deps_.diag.end(code, "failed", opId);
  } else {
    self->deps_.diag.end("", "superseded", opId);
  }
}

Task<void> ShellConnectionController::releaseSession(Self self, std::string nodeKey,
                                                     std::string owner) {
  // A failed release is logged under the owner's op id and goes no further, so callers can await
  // this without handling errors.
  Task<void> ended = self->deps_.orchestrator.endBusinessSession(nodeKey, owner);
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(ended));
  if (!outcome) self->ignored("endBusinessSession", outcome.error(), owner);
}

// Stops an engine left over from before this attempt. The result is true just for a failed stop
// that still concerns the current attempt.
Task<bool> ShellConnectionController::reapOrphan(Self self, uint64_t a) {
  if (!self->current(a) || self->record().phase == Phase::connected) co_return false;
  Task<std::string> engineState = self->deps_.orchestrator.status();
  const async::Outcome<std::string> status = co_await async::outcomeOf(std::move(engineState));
  if (!status) {
    // Counts as no orphan: the attempt goes on.
    if (self->current(a)) self->ignored("reapStatus", status.error(), self->record().opId);
    co_return false;
  }
  if (!self->current(a) || !isOrphanState(status.value())) co_return false;

  if (self->record().phase != Phase::idle) {
    ShellConnectionState s;
    s.phase = Phase::disconnecting;
    self->set(s);
  }
  // No node key: the reap ends no business session, and it leaves the settle alone.
  Task<void> stopped = self->withEngineLock(
      [self, a] { return lockedStop(self, a, "residual-cleanup", std::nullopt, false, false); });
  const async::Outcome<void> reaped = co_await async::outcomeOf(std::move(stopped));
  if (self->current(a)) {
    self->connectedRoutingMode_.reset();
    ShellConnectionState s;
    // The error code doubles as the signal for the return value below, which looks for this same
    // code.
    if (!reaped) s.errorCode = kConnectFailed;
    self->set(s);
  }
  // The generation is read again because replacing the record may have set off code that began
  // another operation.
  co_return self->current(a) &&
      self->record().errorCode == std::optional<std::string>(kConnectFailed);
}

}  // namespace korvix::shell
