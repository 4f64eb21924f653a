// ShellConnectionController: the app's single owner of the VPN connection. It turns a node key
// into a running tunnel through the connection orchestrator, keeps the record every screen
// watches, runs every engine command of its own one after another, drops the results of
// attempts the user has overtaken, rolls back failed attempts and records each attempt in the
// connect diagnostics. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/serial_queue.h"
#include "app/async/single_flight.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/node/connection_orchestrator.h"
#include "app/business/physical_http/post_stop_settle.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/business/routing/routing_rules_store.h"
#include "app/shell/connection/connection_state.h"
#include "app/shell/connection/engine_watch.h"
#include "app/shell/debug/connect_diag.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::shell {

// Codes the controller sets itself besides the mapped failures.
using business::connection_error::kConnectFailed;
using business::connection_error::kElevationDismissed;
using business::connection_error::kElevationMissing;
using business::connection_error::kElevationRefused;
using business::connection_error::kEngineStopped;
using business::connection_error::kEngineUnavailable;
using business::connection_error::kNoFreeTime;
using business::connection_error::kNoNode;
using business::connection_error::kRecoverFailed;
using business::connection_error::kSessionBusy;
using business::connection_error::kSessionExpired;
using business::connection_error::kStopFailed;
using business::connection_error::kVipNode;

// What the controller needs to know of the signed-in session before it connects a node. The
// session controller implements it (or the composition root adapts it).
class ConnectionSessionView {
 public:
  enum class Availability {
    ready,
    // An identity change (sign-in, sign-out) runs, or an expired session is being handled and
    // its recovery blocks connecting.
    busy,
    // There is no session the service would accept.
    expired,
  };
  virtual ~ConnectionSessionView() = default;
  virtual Availability availability() const = 0;
  // The session's user may connect now (free time left or a plan).
  virtual bool userMayConnect() const = 0;
  // The node is VIP-only and the user is not a VIP.
  virtual bool nodeNeedsVip(const std::string& nodeKey) const = 0;
};

// The code of the reason the node may not be connected now, or none when it may.
std::optional<std::string> connectRefusal(const ConnectionSessionView& session,
                                          const std::string& nodeKey);

struct ShellConnectionDeps {
  async::Executor& executor;
  business::ConnectionOrchestrator& orchestrator;
  business::KorvixEngine engine;
  business::WindowsPostStopSettle settle;
  ShellEngineGeneration& engineGeneration;
  diag::ConnectDiagLog& diag;
  std::shared_ptr<const ConnectionSessionView> session;
  // The node's title, or none.
  std::function<std::optional<std::string>(const std::string& nodeKey)> nodeTitle = {};
  std::function<std::string()> apiEnvironmentName = {};
  std::function<std::string()> readDeviceId = {};
  std::function<std::string()> readAppVersion = {};
  // The user's routing mode and rules, read at every connect and reload; without them the
  // routing is rule-based with no rules of the user's.
  std::optional<business::ProxyModeStore> proxyMode = std::nullopt;
  std::optional<business::RoutingRulesStore> routingRules = std::nullopt;
  // The connectivity type for the diagnostics; optional.
  std::function<async::Task<std::string>()> networkType = {};
  // Debug console ("KorvixTiming: ..."), printed only; optional.
  std::function<void(const std::string&)> debugLine = {};
  // How often the engine's status is asked while connected.
  std::chrono::milliseconds engineWatchPeriod{2000};
};

class ShellConnectionController : public std::enable_shared_from_this<ShellConnectionController> {
 public:
  static std::shared_ptr<ShellConnectionController> create(ShellConnectionDeps deps);

  async::StateCell<ShellConnectionState>& state() { return state_; }
  const ShellConnectionState& record() const { return state_.value(); }

  // Completes when the attempt has ended (connected, failed, superseded or refused); never fails.
  async::Task<void> connect(std::string nodeKey);
  // Never fails; the outcome is in the record.
  async::Task<void> disconnect();
  // Switches to the node, or re-applies the routing settings when it is the connected node.
  // Requests made while a run is going replace its pending key and wait for the run's end.
  async::Task<void> reconnect(std::string nodeKey);
  // True when it stopped that connection and the record ended clean.
  async::Task<bool> disconnectIfCurrent(std::string opId);
  // Stops and retires the engine before the app exits; fails with a StateError when the engine
  // could not be confirmed stopped.
  async::Task<void> ensureTornDownForQuit();
  // Single-flight: a call while one runs gets the running one's result.
  async::Task<bool> recoverDesktopNetwork();
  // At start: an engine still running a tunnel from an earlier run makes the record connected
  // on `nodeKey` (the stored last node); never fails.
  async::Task<void> learnEngineAtStart(std::optional<std::string> nodeKey);
  // The routing mode of the running connection, none when the engine was stopped since.
  const std::optional<engine_wire::RoutingMode>& connectedRoutingMode() const {
    return connectedRoutingMode_;
  }
  void dispose();
  // The end of the program, after the last stop: disposes the controller and fails every
  // engine call still unanswered, so that the tasks still waiting for the engine (the state
  // asked at start, the watch, the recovery after an engine loss, the disposal's clean-up)
  // finish and let go of the controller.
  void teardown();

 private:
  using Self = std::shared_ptr<ShellConnectionController>;
  struct AttemptFlags {
    bool startDone = false;
    bool startTried = false;
    // A rollback stop succeeded, and with it the node's business session was ended.
    bool stopEndedSession = false;
  };
  enum class AttemptEnd { connected, superseded };

  explicit ShellConnectionController(ShellConnectionDeps deps);

  bool current(uint64_t a) const { return !disposed_ && operationGeneration_ == a; }
  std::function<bool()> isCurrentFn(uint64_t a);
  void set(ShellConnectionState s) {
    state_.set(std::move(s));
    if (watch_) watch_->sync(record());
  }
  void change(const ShellConnectionState::Changes& c) { set(record().copyWith(c)); }
  std::string newOpId(const char* prefix, uint64_t n) const;
  std::optional<std::string> refusal(const std::string& nodeKey) const;
  void applyRefusal(const std::string& nodeKey, const std::string& code);
  bool isCleanIdle() const;
  // The stored routing choices.
  engine_wire::RoutingMode storedRoutingMode() const;
  std::vector<std::string> storedRoutingRules() const;
  void beginDiag(const std::string& nodeKey, const std::string& opId, engine_wire::RoutingMode mode,
                 uint64_t a);
  void line(const std::string& text, const std::string& owner) { deps_.diag.line(text, owner); }
  void debug(const std::string& text) const;
  // A best-effort step whose failure changes nothing: one line in the diagnostics session of
  // `owner`, or on the debug console when the step belongs to no session.
  void ignored(const char* step, std::exception_ptr failure,
               const std::optional<std::string>& owner);
  int64_t msSince(async::Executor::TimePoint t) const;

  // The engine lock: one engine command sequence of this controller at a time.
  template <class F>
  auto withEngineLock(F action) {
    return engineQueue_.run(std::move(action));
  }

  static async::Task<void> connectImpl(Self self, std::string nodeKey);
  static async::Task<AttemptEnd> attempt(Self self, uint64_t a, std::string opId,
                                         std::string nodeKey, std::shared_ptr<AttemptFlags> flags);
  static async::Task<void> failAttempt(Self self, uint64_t a, std::string opId, std::string nodeKey,
                                       std::shared_ptr<AttemptFlags> flags,
                                       std::exception_ptr failure);
  static async::Task<void> releaseSession(Self self, std::string nodeKey, std::string owner);
  static async::Task<bool> reapOrphan(Self self, uint64_t a);
  // Inside the engine lock: the stop (when `a` is still current, or always without `a`), then
  // the settle mark, also after a failed stop.
  static async::Task<void> lockedStop(Self self, std::optional<uint64_t> a, std::string opId,
                                      std::optional<std::string> nodeKey, bool mark, bool retire);
  static async::Task<void> lockedStartShare(Self self, uint64_t a, std::string opId,
                                            engine_wire::RoutingMode mode, std::string nodeKey,
                                            std::string shareUrl,
                                            std::shared_ptr<AttemptFlags> flags);
  static async::Task<void> lockedRollbackIfRunning(Self self, uint64_t a, std::string opId,
                                                   std::string nodeKey,
                                                   std::shared_ptr<AttemptFlags> flags);
  static async::Task<void> disconnectInternal(Self self, bool forceNativeStop,
                                              bool preserveSwitching);
  static async::Task<void> disconnectBody(Self self, bool preserveSwitching);
  static async::Task<void> reconnectImpl(Self self, std::string nodeKey);
  static async::Task<void> reconnectLoop(Self self, uint64_t s, bool keepTunnel);
  static async::Task<void> reloadKeepingTunnel(Self self, std::string nodeKey);
  static async::Task<void> reloadBody(Self self, uint64_t a, std::string opId, std::string nodeKey,
                                      std::string prior);
  static async::Task<void> lockedReload(Self self, uint64_t a, std::string opId,
                                        engine_wire::RoutingMode mode, std::string nodeKey,
                                        std::string shareUrl);
  static async::Task<bool> disconnectIfCurrentImpl(Self self, std::string opId);
  static async::Task<void> quitImpl(Self self);
  static async::Task<bool> recoverImpl(Self self);
  static async::Task<std::string> lockedRecover(Self self, std::string opId,
                                                std::optional<std::string> node);
  static async::Task<void> networkTypeLine(Self self, uint64_t a, std::string opId);
  static async::Task<void> engineLostImpl(Self self, std::string opId, std::string why);

  ShellConnectionDeps deps_;
  async::StateCell<ShellConnectionState> state_;
  bool disposed_ = false;
  uint64_t operationGeneration_ = 0;
  uint64_t stopGeneration_ = 0;
  std::optional<std::string> pendingReconnectKey_;
  bool reconnectRunning_ = false;
  std::shared_ptr<async::Promise<void>> reconnectDone_;
  async::SerialQueue engineQueue_;
  std::optional<async::Task<void>> disconnectInFlight_;
  async::SingleFlight<bool> recovery_;
  std::optional<engine_wire::RoutingMode> connectedRoutingMode_;
  std::shared_ptr<EngineWatch> watch_;
};

// The error code of a failed connect step.
std::string mapShellConnectError(std::exception_ptr failure);
// The user's text for a code; empty for no code.
std::string userFacingConnectionError(const l10n::Translations& texts,
                                      const std::optional<std::string>& code);

}  // namespace korvix::shell
