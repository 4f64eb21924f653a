/*
 * Supplies what the connection's operations share: building the controller, wording failures, and
 * checking whether a node may be connected. A failure takes two routes: mapShellConnectError turns
 * the exception into a code for the record, which userFacingConnectionError later turns into text,
 * while the token helpers make it a single word for the diagnostics. The controller has to come
 * from create, since the engine watch needs a weak reference that exists once a shared pointer
 * owns the object. Optional dependencies are tested before use and replaced by defaults.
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

namespace korvix::shell::connection_internal {

// Cuts white space at both ends and keeps it inside: for two spaces, "a b" and a newline, b is 2
// and e is 4, so three characters from index 2 remain.
std::string trim(std::string s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  // Text made up of white space alone has no first character to keep; without this exit the
  // subtraction below would work on npos.
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

using engine_wire::EngineState;

// A state that a quit's stop may have left behind and a second stop may clear.
bool isOrphanState(const std::string& s) {
  // Text that names no known state gives an empty optional, so the engine is not taken for an
  // orphan and no stop follows.
  const std::optional<EngineState> state = engine_wire::engineStateOf(s);
  return state && (engine_wire::isLive(*state) || *state == EngineState::failed);
}

// Narrower than the orphan test, which also accepts the failed state by name. Unknown text counts
// as not live, so the rollback issues no stop for it.
bool isLive(const std::string& s) {
  const std::optional<EngineState> state = engine_wire::engineStateOf(s);
  return state && engine_wire::isLive(*state);
}

// Runs of white space become "_" so the failure text stays one token.
std::string collapseWhitespace(const std::string& s) {
  std::string out;
  // Remembers that the current run already has its underscore: "a", two spaces, "b" gives "a_b".
  // Runs at the ends count too, so " a" becomes "_a".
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

// Needs a non-null pointer, because rethrowing a null exception_ptr is undefined behaviour.
// Callers therefore test for failure first.
std::string failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const async::AppError& x) {
    // The message alone: it survives the token filter more often than the class-name form.
    return x.message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    // Reached by thrown values that match neither handler above, such as a plain integer.
    return "unknown";
  }
}

// The failure as one token of a diagnostics line: no share link, token or address gets through.
std::string failureToken(std::exception_ptr e) {
  // White space is collapsed before the filter, so a message of several words reaches it as one
  // token.
  return diag::safeToken(collapseWhitespace(failureText(e)));
}

// For the step "rollbackStop" and the message "no reply" the line reads "ignored step=rollbackStop
// err=no_reply", provided the filter lets the token through.
std::string ignoredText(const char* step, std::exception_ptr failure) {
  return std::string("ignored step=") + step + " err=" + failureToken(failure);
}

}  // namespace korvix::shell::connection_internal

namespace korvix::shell {

using namespace connection_internal;

// Returns a changed copy and leaves this record alone. An unset field means "keep", so a node key
// or op id cannot be removed this way; that takes a fresh record.
ShellConnectionState ShellConnectionState::copyWith(const Changes& c) const {
  ShellConnectionState n = *this;
  if (c.activeNodeKey) n.activeNodeKey = c.activeNodeKey;
  if (c.opId) n.opId = c.opId;
  if (c.phase) n.phase = *c.phase;
  if (c.physicalRecovery) n.physicalRecovery = *c.physicalRecovery;
  if (c.switching) n.switching = *c.switching;
  if (c.errorCode) n.errorCode = c.errorCode;
  // Applied last, so it wins when a change carries both a new code and the request to clear it.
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
  // An enum can hold a value outside its named ones; such a value is reported as idle instead of
  // running off the end of the function.
  return "idle";
}

// The first reason found is the one reported: session state, then the user's allowance, then the
// node. An expired session on a VIP node therefore gives the session's code.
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

// Expects a real failure, not null. Service and node link errors keep their own codes; platform
// errors are reduced to the few codes the interface has texts for.
std::string mapShellConnectError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const business::ApiException& e) {
    return e.code();
  } catch (const business::NodeUrlException& e) {
    return e.code();
  } catch (const async::PlatformException& e) {
    // Empty for a code the engine protocol does not know. Comparing an empty optional with an enum
    // value is false, so such codes fall through to the general failure.
    const std::optional<engine_wire::EngineErrorCode> code =
        engine_wire::engineErrorCodeOf(e.code());
    // Linux's reasons that the helper could not be elevated are told apart; Windows has none.
    if (code == engine_wire::EngineErrorCode::spawn) {
      // The reason is read from the message, not the code. If none is recognised, control falls
      // through and the spawn failure is reported as an unavailable engine.
      if (const auto why = engine_wire::elevationFailureOf(e.message())) {
        switch (*why) {
          case engine_wire::ElevationFailure::pkexecMissing:
            return std::string(kElevationMissing);
          case engine_wire::ElevationFailure::dismissed:
            return std::string(kElevationDismissed);
          case engine_wire::ElevationFailure::refused:
            return std::string(kElevationRefused);
        }
      }
    }
    // Passed on unchanged because it has a text of its own; the general code at the end would hide
    // it.
    if (e.code() == business::connection_error::kRecoveryDamaged) return e.code();
    if (code == engine_wire::EngineErrorCode::spawn || code == engine_wire::EngineErrorCode::ipc) {
      return std::string(kEngineUnavailable);
    }
    return std::string(kConnectFailed);
  } catch (...) {
    return std::string(kConnectFailed);
  }
}

std::string userFacingConnectionError(const l10n::Translations& t,
                                      const std::optional<std::string>& code) {
  if (!code || code->empty()) return "";
  using business::ConnectionError;
  // A code outside the enum is handled as connectFailed, which leaves the switch and reaches the
  // checks after it.
  switch (business::connectionErrorOf(*code).value_or(ConnectionError::connectFailed)) {
    case ConnectionError::noNode:
      return t.connection().noNode();
    case ConnectionError::vipNode:
      return t.vipNodeCanNotConnect();
    case ConnectionError::engineUnavailable:
      return t.connection().engineUnavailable();
    case ConnectionError::elevationMissing:
      return t.connection().elevationMissing();
    case ConnectionError::elevationDismissed:
      return t.connection().elevationDismissed();
    case ConnectionError::elevationRefused:
      return t.connection().elevationRefused();
    case ConnectionError::engineStopped:
      return t.connection().engineStopped();
    case ConnectionError::recoveryDamaged:
      return t.connection().recoveryDamaged();
    case ConnectionError::noFreeTime:
      return t.freeTimeEndMsg();
    case ConnectionError::sessionExpired:
      return t.sessionExpired();
    case ConnectionError::sessionBusy:
      return t.connection().sessionBusy();
    // These three have no text of their own here and share the fallbacks below.
    case ConnectionError::connectFailed:
    case ConnectionError::stopFailed:
    case ConnectionError::recoverFailed:
      break;
  }
  // Tests the original string, since the enum value no longer tells one unknown code from another.
  if (business::isServiceUnreachableCode(*code)) return t.connection().serviceUnreachable();
  return t.genericError();
}

std::shared_ptr<ShellConnectionController> ShellConnectionController::create(
    ShellConnectionDeps deps) {
  // The constructor is private, so make_shared could not call it; new inside this static member
  // can.
  auto self =
      std::shared_ptr<ShellConnectionController>(new ShellConnectionController(std::move(deps)));
  // The controller owns the watch, so a strong reference in the watch's callback would form a
  // cycle and keep both alive.
  std::weak_ptr<ShellConnectionController> weak = self;
  business::ConnectionOrchestrator* orch = &self->deps_.orchestrator;
  self->watch_ =
      EngineWatch::create(EngineWatchDeps{self->deps_.executor, [orch] { return orch->status(); },
                                          [weak](const std::string& opId, const std::string& why) {
                                            // A loss reported after the controller is gone is
                                            // dropped. Otherwise the locked pointer goes into the
                                            // detached task and keeps the controller alive until
                                            // it ends.
                                            if (auto s = weak.lock())
                                              async::detach(engineLostImpl(s, opId, why), nullptr);
                                          },
                                          self->deps_.engineWatchPeriod});
  return self;
}

// Prepares just what needs no shared pointer; the watch is added in create, because weak_from_this
// is still empty during construction.
ShellConnectionController::ShellConnectionController(ShellConnectionDeps deps)
    : deps_(std::move(deps)), state_(ShellConnectionState::cleanIdle()) {
  deps_.settle.setEnabled(true);
  deps_.settle.setDelay(std::chrono::milliseconds(400));
  // The probe captures the orchestrator, which the dependencies hold by reference, and not this
  // object, so it does not depend on the controller's lifetime. The orchestrator has to outlive
  // the probe.
  business::ConnectionOrchestrator* orch = &deps_.orchestrator;
  deps_.settle.setStatusProbe([orch] { return orch->status(); });
}

// Lets other components ask whether operation a still counts. A destroyed or disposed controller
// answers false, the same as an overtaken operation.
std::function<bool()> ShellConnectionController::isCurrentFn(uint64_t a) {
  std::weak_ptr<ShellConnectionController> weak = weak_from_this();
  return [weak, a] {
    auto self = weak.lock();
    return self && self->current(a);
  };
}

// Wall time alone could repeat within a microsecond, so the counter is added: prefix "ui-",
// 5000000 microseconds and n = 3 give "ui-5000000-3".
std::string ShellConnectionController::newOpId(const char* prefix, uint64_t n) const {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      deps_.executor.wallNow().time_since_epoch())
                      .count();
  return std::string(prefix) + std::to_string(us) + "-" + std::to_string(n);
}

std::optional<std::string> ShellConnectionController::refusal(const std::string& nodeKey) const {
  // Without a session view there is nobody to vouch for the user, so connecting is refused as if
  // the session had expired.
  if (!deps_.session) return std::string(kSessionExpired);
  return connectRefusal(*deps_.session, nodeKey);
}

void ShellConnectionController::applyRefusal(const std::string& nodeKey, const std::string& code) {
  const auto& r = record();
  // Applies when another node is connected: change touches the error code alone, so the phase,
  // node key and op id of the running connection survive.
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

// Missing and empty strings count alike. An idle record with kConnectFailed still passes, while
// one with kStopFailed does not, because its engine may not have stopped.
bool ShellConnectionController::isCleanIdle() const {
  const auto& r = record();
  return r.phase == Phase::idle && !r.switching && r.opId.value_or("").empty() &&
         r.activeNodeKey.value_or("").empty() && r.errorCode.value_or("") != kStopFailed;
}

void ShellConnectionController::debug(const std::string& text) const {
  // The sink is optional, and calling an empty std::function would throw.
  if (deps_.debugLine) deps_.debugLine("KorvixTiming: " + text);
}

void ShellConnectionController::ignored(const char* step, std::exception_ptr failure,
                                        const std::optional<std::string>& owner) {
  // An owner that is present but empty still goes to the diagnostics; just a missing one selects
  // the debug console.
  if (owner) {
    line(ignoredText(step, failure), *owner);
  } else if (deps_.debugLine) {
    deps_.debugLine("KorvixConnect: " + ignoredText(step, failure));
  }
}

int64_t ShellConnectionController::msSince(async::Executor::TimePoint t) const {
  // Uses the executor's clock, the one the start points come from, not its wall clock. Fractions
  // are cut off, so 1999 microseconds count as 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deps_.executor.now() - t).count();
}

engine_wire::RoutingMode ShellConnectionController::storedRoutingMode() const {
  // The store is read at each call, so callers that need one consistent mode keep the result in a
  // local.
  return deps_.proxyMode ? deps_.proxyMode->read() : engine_wire::RoutingMode::rule;
}

std::vector<std::string> ShellConnectionController::storedRoutingRules() const {
  // The rules the routing page shows as active: an unreadable stored element drops only itself.
  if (!deps_.routingRules) return {};
  return business::routingRulesToEngineJson(deps_.routingRules->read().rules);
}

void ShellConnectionController::beginDiag(const std::string& nodeKey, const std::string& opId,
                                          engine_wire::RoutingMode mode, uint64_t a) {
  // Stays "unknown" when there is no title lookup, the lookup finds nothing, or the title is
  // blank. An empty key or "none" gives "none" without a lookup.
  std::string label = "unknown";
  if (nodeKey.empty() || nodeKey == "none") {
    label = "none";
  } else if (deps_.nodeTitle) {
    auto title = deps_.nodeTitle(nodeKey);
    if (title && !trim(*title).empty()) label = *title;
  }
  // Each missing reader contributes an empty string, so diagnostics can begin with some of them
  // left out.
  deps_.diag.begin(deps_.apiEnvironmentName ? deps_.apiEnvironmentName() : "",
                   deps_.readDeviceId ? deps_.readDeviceId() : "", label, opId,
                   std::string(engine_wire::wireText(mode)),
                   deps_.readAppVersion ? deps_.readAppVersion() : "");
  if (deps_.networkType) {
    // Detached so that a slow answer does not hold up the connect. It starts after begin, so its
    // line finds the session already open.
    async::detach(networkTypeLine(shared_from_this(), a, opId), nullptr);
  }
}

Task<void> ShellConnectionController::networkTypeLine(Self self, uint64_t a, std::string opId) {
  // Relies on beginDiag having checked that the function is set. The answer may come late, so both
  // outcomes below test the generation before writing.
  Task<std::string> networkType = self->deps_.networkType();
  const async::Outcome<std::string> type = co_await async::outcomeOf(std::move(networkType));
  if (!type) {
    if (self->current(a)) self->ignored("networkType", type.error(), opId);
    co_return;
  }
  // The log records an owned line only while that op id's session is the open one.
  if (self->current(a)) self->line("env networkType=" + diag::safeToken(type.value()), opId);
}

}  // namespace korvix::shell
