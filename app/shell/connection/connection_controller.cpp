#include "app/shell/connection/connection_controller.h"

#include <chrono>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/errors/errors.h"
#include "app/business/node_url/node_url.h"
#include "app/shell/debug/diag_filters.h"
#include "app/shell/gen/translations.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::shell {

namespace {

using Phase = ShellConnectionPhase;
using async::Task;

std::string trim(std::string s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

using engine_wire::EngineState;

// A state that a quit's stop may have left behind and a second stop may clear.
bool isOrphanState(const std::string& s) {
  const std::optional<EngineState> state = engine_wire::engineStateOf(s);
  return state && (engine_wire::isLive(*state) || *state == EngineState::failed);
}

bool isLive(const std::string& s) {
  const std::optional<EngineState> state = engine_wire::engineStateOf(s);
  return state && engine_wire::isLive(*state);
}

// Runs of white space become "_" so the failure text stays one token.
std::string collapseWhitespace(const std::string& s) {
  std::string out;
  bool inRun = false;
  for (char c : s) {
    const bool ws = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    if (ws) {
      if (!inRun) out += '_';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

std::string failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const async::AppError& x) {
    // The message alone: it survives the token filter more often than the class-name form.
    return x.message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown";
  }
}

// The failure as one token of a diagnostics line: no share link, token or address gets through.
std::string failureToken(std::exception_ptr e) {
  return diag::safeToken(collapseWhitespace(failureText(e)));
}

std::string ignoredText(const char* step, std::exception_ptr failure) {
  return std::string("ignored step=") + step + " err=" + failureToken(failure);
}

}  // namespace

ShellConnectionState ShellConnectionState::copyWith(const Changes& c) const {
  ShellConnectionState n = *this;
  if (c.activeNodeKey) n.activeNodeKey = c.activeNodeKey;
  if (c.opId) n.opId = c.opId;
  if (c.phase) n.phase = *c.phase;
  if (c.physicalRecovery) n.physicalRecovery = *c.physicalRecovery;
  if (c.switching) n.switching = *c.switching;
  if (c.errorCode) n.errorCode = c.errorCode;
  if (c.clearError) n.errorCode.reset();
  return n;
}

const char* phaseName(ShellConnectionPhase phase) {
  switch (phase) {
    case Phase::idle:
      return "idle";
    case Phase::connecting:
      return "connecting";
    case Phase::connected:
      return "connected";
    case Phase::disconnecting:
      return "disconnecting";
    case Phase::failed:
      return "failed";
  }
  return "idle";
}

std::optional<std::string> connectRefusal(const ConnectionSessionView& session,
                                          const std::string& nodeKey) {
  switch (session.availability()) {
    case ConnectionSessionView::Availability::busy:
      return std::string(kSessionBusy);
    case ConnectionSessionView::Availability::expired:
      return std::string(kSessionExpired);
    case ConnectionSessionView::Availability::ready:
      break;
  }
  if (!session.userMayConnect()) return std::string(kNoFreeTime);
  if (session.nodeNeedsVip(nodeKey)) return std::string(kVipNode);
  return std::nullopt;
}

std::string mapShellConnectError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const business::ApiException& e) {
    return e.code();
  } catch (const business::NodeUrlException& e) {
    return e.code();
  } catch (const async::PlatformException& e) {
    const std::optional<engine_wire::EngineErrorCode> code =
        engine_wire::engineErrorCodeOf(e.code());
    if (code == engine_wire::EngineErrorCode::spawn || code == engine_wire::EngineErrorCode::ipc) {
      return kEngineUnavailable;
    }
    if (e.code() == business::connection_error::kRecoveryDamaged) return e.code();
    return kConnectFailed;
  } catch (...) {
    return kConnectFailed;
  }
}

std::string userFacingConnectionError(const l10n::Translations& t,
                                      const std::optional<std::string>& code) {
  if (!code || code->empty()) return "";
  if (*code == kNoNode) return t.connection().noNode();
  if (*code == kVipNode) return t.vipNodeCanNotConnect();
  if (*code == kEngineUnavailable) return t.connection().engineUnavailable();
  if (*code == kEngineStopped) return t.connection().engineStopped();
  if (*code == business::connection_error::kRecoveryDamaged)
    return t.connection().recoveryDamaged();
  if (*code == kNoFreeTime) return t.freeTimeEndMsg();
  if (*code == kSessionExpired) return t.sessionExpired();
  if (*code == kSessionBusy) return t.connection().sessionBusy();
  return t.genericError();
}

std::shared_ptr<ShellConnectionController> ShellConnectionController::create(
    ShellConnectionDeps deps) {
  auto self =
      std::shared_ptr<ShellConnectionController>(new ShellConnectionController(std::move(deps)));
  std::weak_ptr<ShellConnectionController> weak = self;
  business::ConnectionOrchestrator* orch = &self->deps_.orchestrator;
  self->watch_ =
      EngineWatch::create(EngineWatchDeps{self->deps_.executor, [orch] { return orch->status(); },
                                          [weak](const std::string& opId, const std::string& why) {
                                            if (auto s = weak.lock())
                                              async::detach(engineLostImpl(s, opId, why), nullptr);
                                          },
                                          self->deps_.engineWatchPeriod});
  return self;
}

ShellConnectionController::ShellConnectionController(ShellConnectionDeps deps)
    : deps_(std::move(deps)), state_(ShellConnectionState::cleanIdle()) {
  deps_.settle.setEnabled(true);
  deps_.settle.setDelay(std::chrono::milliseconds(400));
  business::ConnectionOrchestrator* orch = &deps_.orchestrator;
  deps_.settle.setStatusProbe([orch] { return orch->status(); });
}

std::function<bool()> ShellConnectionController::isCurrentFn(uint64_t a) {
  std::weak_ptr<ShellConnectionController> weak = weak_from_this();
  return [weak, a] {
    auto self = weak.lock();
    return self && self->current(a);
  };
}

std::string ShellConnectionController::newOpId(const char* prefix, uint64_t n) const {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      deps_.executor.wallNow().time_since_epoch())
                      .count();
  return std::string(prefix) + std::to_string(us) + "-" + std::to_string(n);
}

std::optional<std::string> ShellConnectionController::refusal(const std::string& nodeKey) const {
  if (!deps_.session) return std::string(kSessionExpired);
  return connectRefusal(*deps_.session, nodeKey);
}

void ShellConnectionController::applyRefusal(const std::string& nodeKey, const std::string& code) {
  const auto& r = record();
  if (r.phase == Phase::connected && r.activeNodeKey && *r.activeNodeKey != nodeKey) {
    // The running connection stays; only the reason is shown.
    change({.errorCode = code});
    return;
  }
  connectedRoutingMode_.reset();
  ShellConnectionState s;
  s.phase = Phase::failed;
  s.activeNodeKey = nodeKey;
  s.errorCode = code;
  set(s);
}

bool ShellConnectionController::isCleanIdle() const {
  const auto& r = record();
  return r.phase == Phase::idle && !r.switching && r.opId.value_or("").empty() &&
         r.activeNodeKey.value_or("").empty() && r.errorCode.value_or("") != kStopFailed;
}

void ShellConnectionController::debug(const std::string& text) const {
  if (deps_.debugLine) deps_.debugLine("KorvixTiming: " + text);
}

void ShellConnectionController::ignored(const char* step, std::exception_ptr failure,
                                        const std::optional<std::string>& owner) {
  if (owner) {
    line(ignoredText(step, failure), *owner);
  } else if (deps_.debugLine) {
    deps_.debugLine("KorvixConnect: " + ignoredText(step, failure));
  }
}

int64_t ShellConnectionController::msSince(async::Executor::TimePoint t) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deps_.executor.now() - t).count();
}

void ShellConnectionController::beginDiag(const std::string& nodeKey, const std::string& opId,
                                          const std::string& mode, uint64_t a) {
  std::string label = "unknown";
  if (nodeKey.empty() || nodeKey == "none") {
    label = "none";
  } else if (deps_.nodeTitle) {
    auto title = deps_.nodeTitle(nodeKey);
    if (title && !trim(*title).empty()) label = *title;
  }
  deps_.diag.begin(deps_.apiEnvironmentName ? deps_.apiEnvironmentName() : "",
                   deps_.readDeviceId ? deps_.readDeviceId() : "", label, opId, mode,
                   deps_.readAppVersion ? deps_.readAppVersion() : "");
  if (deps_.networkType) {
    async::detach(networkTypeLine(shared_from_this(), a, opId), nullptr);
  }
}

Task<void> ShellConnectionController::networkTypeLine(Self self, uint64_t a, std::string opId) {
  std::string type;
  try {
    auto networkType = self->deps_.networkType();
    type = co_await networkType;
  } catch (...) {
    if (self->current(a)) self->ignored("networkType", std::current_exception(), opId);
    co_return;
  }
  // The log records an owned line only while that op id's session is the open one.
  if (self->current(a)) self->line("env networkType=" + diag::safeToken(type), opId);
}

// ---- connect ----

Task<void> ShellConnectionController::connect(std::string nodeKey) {
  return connectImpl(shared_from_this(), std::move(nodeKey));
}

Task<void> ShellConnectionController::connectImpl(Self self, std::string nodeKey) {
  {
    const Phase p = self->record().phase;
    if (p == Phase::connecting || p == Phase::disconnecting) co_return;
  }
  if (auto code = self->refusal(nodeKey)) {
    self->applyRefusal(nodeKey, *code);
    co_return;
  }
  const uint64_t a = ++self->operationGeneration_;
  const std::string opId = self->newOpId("ui-", a);
  self->beginDiag(nodeKey, opId, self->deps_.readProxyMode(), a);
  self->change(
      {.activeNodeKey = nodeKey, .clearError = true, .opId = opId, .phase = Phase::connecting});

  self->deps_.engineGeneration.advance();
  auto drained = self->deps_.engineGeneration.drain();
  co_await drained;
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", opId);
    co_return;
  }
  self->line("phase=reap start", opId);
  auto reaped = reapOrphan(self, a);
  const bool reapFailed = co_await reaped;
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", opId);
    co_return;
  }
  if (reapFailed) {
    const std::string code = self->record().errorCode.value_or(kConnectFailed);
    self->line("phase=reap fail", opId);
    self->deps_.diag.end(code, "failed", opId);
    ShellConnectionState s;
    s.errorCode = code;
    self->set(s);
    co_return;
  }
  self->line("phase=reap ok", opId);
  if (self->record().phase != Phase::connecting) {
    self->change(
        {.activeNodeKey = nodeKey, .clearError = true, .opId = opId, .phase = Phase::connecting});
  }

  auto flags = std::make_shared<AttemptFlags>();
  std::exception_ptr failure;
  AttemptEnd end = AttemptEnd::superseded;
  try {
    auto attempted = attempt(self, a, opId, nodeKey, flags);
    end = co_await attempted;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto rolledBack = failAttempt(self, a, opId, nodeKey, flags, failure);
    co_await rolledBack;
    co_return;
  }
  if (end == AttemptEnd::superseded) {
    self->deps_.diag.end("", "superseded", opId);
    auto released = releaseSession(self, nodeKey, opId);
    co_await released;
  }
}

Task<ShellConnectionController::AttemptEnd> ShellConnectionController::attempt(
    Self self, uint64_t a, std::string opId, std::string nodeKey,
    std::shared_ptr<AttemptFlags> flags) {
  // Prime: launch a verified engine helper when none answers.
  self->line("phase=enginePrime start", opId);
  std::exception_ptr primeFailure;
  try {
    auto prepared = self->deps_.engine.prepare();
    co_await prepared;
  } catch (...) {
    primeFailure = std::current_exception();
  }
  if (primeFailure) {
    self->line("phase=enginePrime fail code=" + mapShellConnectError(primeFailure) +
                   " err=" + diag::safeToken(collapseWhitespace(failureText(primeFailure))),
               opId);
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    try {
      auto stopped = self->withEngineLock([s, a, id, node] {
        return lockedStop(s, a, id, std::optional<std::string>(node), true, false);
      });
      co_await stopped;
      // The stop ended the node's business session as well.
      flags->stopEndedSession = self->current(a);
    } catch (...) {
      self->ignored("primeRollbackStop", std::current_exception(), opId);
    }
    std::rethrow_exception(primeFailure);
  }
  self->line("phase=enginePrime ok", opId);
  if (!self->current(a)) co_return AttemptEnd::superseded;

  business::SettleOptions settleOptions;
  settleOptions.isCurrent = self->isCurrentFn(a);
  {
    std::weak_ptr<ShellConnectionController> weak = self;
    settleOptions.onDiag = [weak, opId](const std::string& text) {
      if (auto c = weak.lock()) c->line(text, opId);
    };
  }
  auto settling =
      self->deps_.settle.runAfterSettled([] { return Task<bool>::fromValue(true); }, settleOptions);
  std::optional<bool> settled = co_await settling;
  if (settled != std::optional<bool>(true) || !self->current(a)) co_return AttemptEnd::superseded;

  self->line("phase=resolveShare start", opId);
  const auto resolveStarted = self->deps_.executor.now();
  auto resolved = self->deps_.orchestrator.resolveShareUrl(nodeKey, opId, self->isCurrentFn(a));
  std::string shareUrl = co_await resolved;
  self->debug("connect apiMs=" + std::to_string(self->msSince(resolveStarted)));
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

  const std::string mode = self->deps_.readProxyMode();
  self->line("phase=routingMode mode=" + diag::safeToken(mode), opId);

  {
    Self s = self;
    std::string id = opId;
    std::string node = nodeKey;
    std::string url = std::move(shareUrl);
    flags->startTried = true;
    auto started = self->withEngineLock([s, a, id, mode, node, url, flags] {
      return lockedStartShare(s, a, id, mode, node, url, flags);
    });
    co_await started;
  }

  if (!self->current(a)) co_return AttemptEnd::superseded;
  self->connectedRoutingMode_ = mode;
  self->change({.phase = Phase::connected, .switching = false});
  self->deps_.diag.end("", "connected", opId);
  co_return AttemptEnd::connected;
}

Task<void> ShellConnectionController::lockedStartShare(Self self, uint64_t a, std::string opId,
                                                       std::string mode, std::string nodeKey,
                                                       std::string shareUrl,
                                                       std::shared_ptr<AttemptFlags> flags) {
  if (!self->current(a)) co_return;
  self->line("phase=startShare start", opId);
  std::exception_ptr failure;
  try {
    auto started = self->deps_.orchestrator.startShare(opId, mode, self->deps_.readRoutingRules(),
                                                       shareUrl, self->isCurrentFn(a));
    co_await started;
  } catch (...) {
    failure = std::current_exception();
  }
  if (self->current(a)) {
    if (failure) std::rethrow_exception(failure);
    flags->startDone = true;
    self->line("phase=startShare ok", opId);
    co_return;
  }
  // Overtaken while the engine started: whatever it started must not carry traffic.
  self->line("phase=rollback stop superseded", opId);
  try {
    auto stopped = self->deps_.orchestrator.stop(opId, nodeKey);
    co_await stopped;
  } catch (...) {
    self->ignored("supersededStartStop", std::current_exception(), opId);
  }
  self->deps_.settle.mark();
  // The rollback has handled the engine; the failure is of no interest to anyone any more.
  flags->startTried = false;
  if (failure) std::rethrow_exception(failure);
}

Task<void> ShellConnectionController::lockedRollbackIfRunning(Self self, uint64_t a,
                                                              std::string opId, std::string nodeKey,
                                                              std::shared_ptr<AttemptFlags> flags) {
  if (!self->current(a)) co_return;
  std::string status;
  try {
    auto engineState = self->deps_.orchestrator.status();
    status = co_await engineState;
  } catch (...) {
    // Unknown: stop anyway, a stop of an idle engine is harmless.
    self->ignored("rollbackStatus", std::current_exception(), opId);
    status = engine_wire::wireText(EngineState::running);
  }
  if (!isLive(status) || !self->current(a)) co_return;
  try {
    auto stopped = self->deps_.orchestrator.stop(opId, nodeKey);
    co_await stopped;
    flags->stopEndedSession = true;
  } catch (...) {
    self->ignored("rollbackStop", std::current_exception(), opId);
  }
  self->deps_.settle.mark();
}

Task<void> ShellConnectionController::failAttempt(Self self, uint64_t a, std::string opId,
                                                  std::string nodeKey,
                                                  std::shared_ptr<AttemptFlags> flags,
                                                  std::exception_ptr failure) {
  const auto& r = self->record();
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
    try {
      if (flags->startDone) {
        auto stopped = self->withEngineLock([s, a, id, node] {
          return lockedStop(s, a, id, std::optional<std::string>(node), true, false);
        });
        co_await stopped;
      } else if (flags->startTried) {
        // A start that failed may still have left an engine running or starting; the record
        // must never say failed while a tunnel carries traffic.
        auto rolledBack = self->withEngineLock(
            [s, a, id, node, flags] { return lockedRollbackIfRunning(s, a, id, node, flags); });
        co_await rolledBack;
      }
    } catch (...) {
      self->ignored("rollback", std::current_exception(), opId);
    }
  }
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
  if (self->current(a)) {
    const std::string code = mapShellConnectError(failure);
    self->line("phase=failed code=" + diag::safeToken(code), opId);
    self->change({.errorCode = code, .phase = Phase::failed});
    self->deps_.diag.end(code, "failed", opId);
  } else {
    self->deps_.diag.end("", "superseded", opId);
  }
}

Task<void> ShellConnectionController::releaseSession(Self self, std::string nodeKey,
                                                     std::string owner) {
  try {
    auto ended = self->deps_.orchestrator.endBusinessSession(nodeKey, owner);
    co_await ended;
  } catch (...) {
    self->ignored("endBusinessSession", std::current_exception(), owner);
  }
}

Task<bool> ShellConnectionController::reapOrphan(Self self, uint64_t a) {
  if (!self->current(a) || self->record().phase == Phase::connected) co_return false;
  std::string status;
  try {
    auto engineState = self->deps_.orchestrator.status();
    status = co_await engineState;
  } catch (...) {
    // Counts as no orphan: the attempt goes on.
    if (self->current(a)) {
      self->ignored("reapStatus", std::current_exception(), self->record().opId);
    }
    co_return false;
  }
  if (!self->current(a) || !isOrphanState(status)) co_return false;

  if (self->record().phase != Phase::idle) {
    ShellConnectionState s;
    s.phase = Phase::disconnecting;
    self->set(s);
  }
  bool stopFailed = false;
  try {
    // No node key: the reap ends no business session, and it leaves the settle alone.
    Self s = self;
    auto stopped = self->withEngineLock(
        [s, a] { return lockedStop(s, a, "residual-cleanup", std::nullopt, false, false); });
    co_await stopped;
  } catch (...) {
    stopFailed = true;
  }
  if (self->current(a)) {
    self->connectedRoutingMode_.reset();
    ShellConnectionState s;
    if (stopFailed) s.errorCode = kConnectFailed;
    self->set(s);
  }
  co_return self->current(a) &&
      self->record().errorCode == std::optional<std::string>(kConnectFailed);
}

Task<void> ShellConnectionController::lockedStop(Self self, std::optional<uint64_t> a,
                                                 std::string opId,
                                                 std::optional<std::string> nodeKey, bool mark,
                                                 bool retire) {
  if (a && !self->current(*a)) co_return;
  std::exception_ptr failure;
  try {
    auto stopped = self->deps_.orchestrator.stop(opId, nodeKey, retire);
    co_await stopped;
  } catch (...) {
    failure = std::current_exception();
  }
  if (mark) self->deps_.settle.mark();
  if (failure) std::rethrow_exception(failure);
}

// ---- disconnect ----

Task<void> ShellConnectionController::disconnect() {
  ++stopGeneration_;
  pendingReconnectKey_.reset();
  return disconnectInternal(shared_from_this(), false, false);
}

Task<void> ShellConnectionController::disconnectInternal(Self self, bool forceNativeStop,
                                                         bool preserveSwitching) {
  if (self->disconnectInFlight_) {
    Task<void> running = *self->disconnectInFlight_;
    auto priorStop = async::settled(running);
    co_await priorStop;
    if (!forceNativeStop) {
      if (self->disposed_ || preserveSwitching) co_return;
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
  if (self->disconnectInFlight_ && self->disconnectInFlight_->sameAs(body)) {
    self->disconnectInFlight_.reset();
  }
}

Task<void> ShellConnectionController::disconnectBody(Self self, bool preserveSwitching) {
  const uint64_t a = ++self->operationGeneration_;
  const std::optional<std::string> heldOp = self->record().opId;
  const std::optional<std::string> heldNode = self->record().activeNodeKey;
  const std::string priorOp = heldOp.value_or("").empty() ? "ui-stop" : *heldOp;
  const std::string node = heldNode.value_or("");
  const std::string stopId = self->newOpId("stop-", a);
  self->beginDiag(node.empty() ? "none" : node, stopId,
                  self->connectedRoutingMode_.value_or(self->deps_.readProxyMode()), a);
  self->line("phase=disconnect start priorOp=" + diag::safeToken(priorOp), stopId);
  self->change({.phase = Phase::disconnecting, .switching = preserveSwitching});

  bool ok = true;
  try {
    Self s = self;
    std::optional<std::string> nodeArg;
    if (!node.empty()) nodeArg = node;
    auto stopped = self->withEngineLock(
        [s, a, priorOp, nodeArg] { return lockedStop(s, a, priorOp, nodeArg, true, false); });
    co_await stopped;
  } catch (...) {
    ok = false;
  }
  if (!self->current(a)) {
    self->deps_.diag.end("", "superseded", stopId);
    co_return;
  }
  self->connectedRoutingMode_.reset();
  ShellConnectionState s;
  s.switching = preserveSwitching;
  if (ok) {
    self->line("phase=disconnect ok", stopId);
    self->deps_.diag.end("", "disconnected", stopId);
  } else {
    self->line("phase=disconnect fail", stopId);
    self->deps_.diag.end(kStopFailed, "failed", stopId);
    // Until a stop succeeds the record keeps what it stops, so the retry's stop names the node
    // and its business session is ended then.
    s.errorCode = kStopFailed;
    s.opId = heldOp;
    s.activeNodeKey = heldNode;
  }
  self->set(s);
}

void ShellConnectionController::dispose() {
  if (disposed_) return;
  ++operationGeneration_;
  disposed_ = true;
  if (watch_) watch_->dispose();
  const auto& r = record();
  if (!r.running() && r.opId.value_or("").empty()) return;
  const std::string opId = r.opId.value_or("").empty() ? "dispose-cleanup" : *r.opId;
  const std::optional<std::string> node = r.activeNodeKey;
  ShellEngineGeneration* gen = &deps_.engineGeneration;
  const uint64_t seen = gen->generation();
  business::ConnectionOrchestrator* orch = &deps_.orchestrator;
  business::WindowsPostStopSettle settle = deps_.settle;
  std::function<void(const std::string&)> console = deps_.debugLine;
  // Independent of this controller, which may be gone before the clean-up runs; a newer
  // connect or recovery takes the engine over and the clean-up is skipped.
  struct Cleanup {
    static Task<void> run(ShellEngineGeneration* gen, uint64_t seen,
                          business::ConnectionOrchestrator* orch,
                          business::WindowsPostStopSettle settle,
                          std::function<void(const std::string&)> console, std::string opId,
                          std::optional<std::string> node) {
      if (gen->generation() != seen) co_return;
      try {
        auto stopped = orch->stop(opId, node);
        co_await stopped;
      } catch (...) {
        if (console) {
          console("KorvixConnect: " + ignoredText("disposeStop", std::current_exception()));
        }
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

// ---- reconnect ----

Task<void> ShellConnectionController::reconnect(std::string nodeKey) {
  return reconnectImpl(shared_from_this(), std::move(nodeKey));
}

Task<void> ShellConnectionController::reconnectImpl(Self self, std::string nodeKey) {
  nodeKey = trim(std::move(nodeKey));
  if (nodeKey.empty()) co_return;
  self->pendingReconnectKey_ = nodeKey;
  if (self->reconnectRunning_) {
    if (self->reconnectDone_) {
      Task<void> done = self->reconnectDone_->task();
      co_await done;
    }
    co_return;
  }
  const uint64_t s = self->stopGeneration_;
  self->reconnectRunning_ = true;
  self->reconnectDone_ = std::make_shared<async::Promise<void>>();
  const auto& r = self->record();
  const bool keepTunnel = r.phase == Phase::connected || r.switching;
  if (keepTunnel || r.phase == Phase::connecting) self->change({.switching = true});

  std::exception_ptr failure;
  try {
    auto switched = reconnectLoop(self, s, keepTunnel);
    co_await switched;
  } catch (...) {
    failure = std::current_exception();
  }
  self->reconnectRunning_ = false;
  if (!self->disposed_ && self->record().switching) self->change({.switching = false});
  if (auto done = std::exchange(self->reconnectDone_, nullptr)) done->setValue();
  const std::string left = trim(self->pendingReconnectKey_.value_or(""));
  if (!left.empty()) {
    // Nobody waits for this run: its failure would be seen by no one else.
    std::weak_ptr<ShellConnectionController> weak = self;
    async::detach(reconnectImpl(self, left), [weak](std::exception_ptr e) {
      if (auto c = weak.lock()) c->ignored("reconnect", e, std::nullopt);
    });
  }
  if (failure) std::rethrow_exception(failure);
}

Task<void> ShellConnectionController::reconnectLoop(Self self, uint64_t s, bool keepTunnel) {
  bool first = true;
  while (self->stopGeneration_ == s) {
    const std::string key =
        trim(std::exchange(self->pendingReconnectKey_, std::nullopt).value_or(""));
    if (key.empty()) break;
    if (auto code = self->refusal(key)) {
      if (self->record().phase == Phase::connected && self->record().activeNodeKey == key) {
        auto stopped = disconnectInternal(self, false, false);
        co_await stopped;
      }
      self->applyRefusal(key, *code);
      // The refusal may have stopped the tunnel: the next key goes by the phase it left.
      first = false;
      continue;
    }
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
    if (self->stopGeneration_ != s) break;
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
  const std::string prior = self->record().activeNodeKey.value_or("");
  self->change({.activeNodeKey = nodeKey,
                .clearError = true,
                .opId = opId,
                .phase = Phase::connected,
                .switching = true});
  self->beginDiag(nodeKey, opId, self->deps_.readProxyMode(), a);
  self->line("phase=reloadKeepTunnel start", opId);

  std::exception_ptr failure;
  try {
    auto reloaded = reloadBody(self, a, opId, nodeKey, prior);
    co_await reloaded;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto& r = self->record();
  if (!self->current(a) || r.opId != opId ||
      !(r.phase == Phase::connecting || r.phase == Phase::connected || r.switching)) {
    co_return;
  }
  const std::string code = mapShellConnectError(failure);
  self->line("phase=reloadFail code=" + diag::safeToken(code) + " fallback=full-connect", opId);
  self->deps_.diag.end(code, "failed", opId);
  const uint64_t b = self->stopGeneration_;
  auto stopped = disconnectInternal(self, false, true);
  co_await stopped;
  if (self->pendingReconnectKey_ || self->stopGeneration_ != b) co_return;
  business::SettleOptions options;
  std::weak_ptr<ShellConnectionController> weak = self;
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
  const std::string mode = self->deps_.readProxyMode();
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
                                                   std::string mode, std::string nodeKey,
                                                   std::string shareUrl) {
  if (!self->current(a)) co_return;
  std::exception_ptr failure;
  try {
    auto reloaded =
        self->deps_.orchestrator.reloadShare(opId, mode, self->deps_.readRoutingRules(), shareUrl);
    co_await reloaded;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self->current(a)) {
    try {
      auto stopped = self->deps_.orchestrator.stop(opId, nodeKey);
      co_await stopped;
    } catch (...) {
      self->ignored("supersededReloadStop", std::current_exception(), opId);
    }
    self->deps_.settle.mark();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- stop of one connection, quit, recovery ----

Task<bool> ShellConnectionController::disconnectIfCurrent(std::string opId) {
  return disconnectIfCurrentImpl(shared_from_this(), std::move(opId));
}

Task<bool> ShellConnectionController::disconnectIfCurrentImpl(Self self, std::string opId) {
  if (self->record().phase != Phase::connected || self->record().opId != opId) co_return false;
  Task<void> running = self->disconnect();
  const uint64_t g = self->operationGeneration_;
  co_await running;
  co_return self->current(g) && self->record().phase == Phase::idle && !self->record().errorCode;
}

Task<void> ShellConnectionController::ensureTornDownForQuit() {
  return quitImpl(shared_from_this());
}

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
    if (settled != std::optional<bool>(true)) {
      throw async::StateError("quit teardown superseded during settle");
    }
    try {
      Self s = self;
      auto retired = self->withEngineLock([s] {
        return lockedStop(s, std::nullopt, "quit-orphan-retire", std::nullopt, false, true);
      });
      co_await retired;
    } catch (...) {
      self->ignored("quitRetire", std::current_exception(), std::nullopt);
    }
    try {
      auto engineState = self->deps_.orchestrator.status();
      state = co_await engineState;
    } catch (...) {
      self->ignored("quitStatus", std::current_exception(), std::nullopt);
      state = engine_wire::wireText(EngineState::idle);
    }
    self->debug(std::string(label) + " status=" + diag::safeToken(state));
    if (!isOrphanState(state)) break;
  }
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
  self->deps_.engineGeneration.advance();
  auto drained = self->deps_.engineGeneration.drain();
  co_await drained;
  if (!self->current(a)) co_return false;
  const std::string opId =
      self->record().opId.value_or("").empty() ? "recover" : *self->record().opId;
  const std::optional<std::string> node = self->record().activeNodeKey;
  self->connectedRoutingMode_.reset();
  self->change({.phase = Phase::disconnecting});

  std::string text;
  bool failed = false;
  try {
    Self s = self;
    auto recovered = self->withEngineLock([s, opId, node] { return lockedRecover(s, opId, node); });
    text = co_await recovered;
  } catch (...) {
    failed = true;
  }
  const bool ok = !failed && text.rfind("ok", 0) == 0;
  if (self->current(a)) {
    ShellConnectionState s;
    if (!ok) s.errorCode = kRecoverFailed;
    self->set(s);
  }
  co_return ok;
}

Task<std::string> ShellConnectionController::lockedRecover(Self self, std::string opId,
                                                           std::optional<std::string> node) {
  bool stopped = true;
  try {
    auto stopping = self->deps_.orchestrator.stop(opId, node);
    co_await stopping;
  } catch (...) {
    // The recovery goes on; the node's business session is ended below instead.
    self->ignored("recoveryStop", std::current_exception(), std::nullopt);
    stopped = false;
  }
  self->deps_.settle.mark();
  std::exception_ptr failure;
  std::string text;
  try {
    auto recovered = self->deps_.engine.recoverNetwork();
    text = co_await recovered;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!stopped && node && !node->empty()) {
    // The stop that would have ended it failed; the service still holds the node's session.
    async::detach(releaseSession(self, *node, opId), nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

// ---- an engine that stopped under a connection ----

// The connection is over once its engine is gone, whatever the record said: the record turns
// failed with the reason, and the network recovery runs as the recovery dialog runs it (stop,
// settle mark, "recoverNetwork"), so that a new helper undoes what the dead one journaled. A
// connect made meanwhile waits for it.
Task<void> ShellConnectionController::engineLostImpl(Self self, std::string opId, std::string why) {
  const auto& r = self->record();
  if (self->disposed_ || r.phase != Phase::connected || r.switching ||
      r.opId.value_or("") != opId) {
    co_return;
  }
  ++self->stopGeneration_;
  self->pendingReconnectKey_.reset();
  const uint64_t a = ++self->operationGeneration_;
  const std::optional<std::string> node = r.activeNodeKey;
  self->connectedRoutingMode_.reset();
  self->debug("engine lost opId=" + diag::safeToken(opId) + " why=" + diag::safeToken(why));
  self->change({.errorCode = std::string(kEngineStopped), .phase = Phase::failed});
  self->deps_.engineGeneration.advance();
  Self s = self;
  if (opId.empty()) opId = "recover";
  auto recovering = self->deps_.engineGeneration.runExclusive([s, a, opId, node]() -> Task<void> {
    return [](Self s, uint64_t a, std::string opId, std::optional<std::string> node) -> Task<void> {
      if (!s->current(a)) co_return;
      std::string text;
      std::string err;
      try {
        auto locked = s->withEngineLock([s, opId, node] { return lockedRecover(s, opId, node); });
        text = co_await locked;
      } catch (...) {
        text = "failed";
        err = " err=" + failureToken(std::current_exception());
      }
      s->debug("engine lost recovery=" + diag::safeToken(text) + err);
    }(s, a, opId, node);
  });
  try {
    co_await recovering;
  } catch (...) {
    self->ignored("engineLostRecovery", std::current_exception(), std::nullopt);
  }
}

// ---- an engine found running at start ----

// A host that died while connected (with no lifeline to end the helper) leaves the tunnel up;
// the restarted app must not say "Click To Connect" over it. Asked once at start while the
// record is still clean: a "Running" engine makes the record connected on the stored node,
// without an op id (a disconnect then stops it as "ui-stop"). Anything else changes nothing:
// an engine left "Failed" or "Starting" is reaped by the next connect as before.
Task<void> ShellConnectionController::learnEngineAtStart(std::optional<std::string> nodeKey) {
  Self self = shared_from_this();
  if (!self->isCleanIdle()) co_return;
  const uint64_t a = self->operationGeneration_;
  std::string state;
  try {
    auto asked = self->deps_.orchestrator.status();
    state = co_await asked;
  } catch (...) {
    // Nothing known of the engine: the record stays clean idle.
    self->ignored("startStatus", std::current_exception(), std::nullopt);
    co_return;
  }
  if (!self->current(a) || !self->isCleanIdle() ||
      engine_wire::engineStateOf(state) != EngineState::running) {
    co_return;
  }
  self->debug("engine running at start");
  ShellConnectionState s;
  s.phase = Phase::connected;
  if (nodeKey && !nodeKey->empty()) s.activeNodeKey = std::move(nodeKey);
  self->set(std::move(s));
}

}  // namespace korvix::shell
