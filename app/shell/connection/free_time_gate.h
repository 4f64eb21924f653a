// Two companions of the connection: the free-time signal, which reports the running connection
// to the service every 30 seconds and stops it when the user may no longer connect (or the node
// is VIP-only and the user is not a VIP), and the connected-time counter.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/account_models.h"
#include "app/shell/connection/connection_state.h"

namespace korvix::shell {

// What the gate reads of the connection record.
struct ConnectionSnapshot {
  ShellConnectionPhase phase = ShellConnectionPhase::idle;  // the raw phase
  std::string opId;
  std::string activeNodeKey;
};

// The gate's view of the connection record.
inline ConnectionSnapshot snapshotOf(const ShellConnectionState& s) {
  return {s.phase, s.opId.value_or(""), s.activeNodeKey.value_or("")};
}

// In this order: the home page picks its text by the position.
enum class SignalStopReason { notAllowed, vipNode };

// True while the connection that a tick began with is still the one up.
bool signalStillOwnsConnection(const ConnectionSnapshot& now, const ConnectionSnapshot& then);

struct FreeTimeGateDeps {
  async::Executor& executor;
  std::function<ConnectionSnapshot()> connection;
  std::function<std::optional<business::NodeSummary>()> selectedNode;
  // POST system/signal for a node key; the user record of the answer.
  std::function<async::Task<std::shared_ptr<const business::UserSession>>(std::string nodeKey)>
      signal;
  // Applies the user record when `shouldApply` still holds; whether it applied.
  std::function<async::Task<bool>(std::shared_ptr<const business::UserSession>,
                                  std::function<bool()> shouldApply)>
      applySessionUser;
  // Stops the connection when `opId` is still current; whether it ended clean.
  std::function<async::Task<bool>(std::string opId)> disconnectIfCurrent;
  std::function<void(SignalStopReason)> onStopped;
};

class FreeTimeSignalGate : public std::enable_shared_from_this<FreeTimeSignalGate> {
 public:
  static constexpr std::chrono::seconds kPeriod{30};

  static std::shared_ptr<FreeTimeSignalGate> create(FreeTimeGateDeps deps);
  ~FreeTimeSignalGate();

  // Given the effective phase: starts the periodic signal when connected, else stops it. The
  // first signal comes one period after the connection came up, never at once.
  void sync(ShellConnectionPhase phase);
  void stop();
  void dispose();

 private:
  explicit FreeTimeSignalGate(FreeTimeGateDeps deps) : deps_(std::move(deps)) {}
  void schedule();
  static async::Task<void> tick(std::shared_ptr<FreeTimeSignalGate> self);

  FreeTimeGateDeps deps_;
  std::optional<async::TimerId> timer_;
  bool tickRunning_ = false;
  bool disposed_ = false;
};

// How long the current connection has been up; zero when not connected.
class ConnectionElapsedController {
 public:
  explicit ConnectionElapsedController(async::Executor& executor) : executor_(executor) {}
  ~ConnectionElapsedController() { dispose(); }

  void syncPhase(ShellConnectionPhase phase);
  void dispose();
  async::StateCell<std::chrono::seconds>& state() { return state_; }

 private:
  void scheduleTick();
  async::Executor& executor_;
  async::StateCell<std::chrono::seconds> state_{std::chrono::seconds(0)};
  // Counted on the steady clock: moving the wall clock never makes the time jump or go negative.
  std::optional<async::Executor::TimePoint> startedAt_;
  std::optional<async::TimerId> timer_;
};

}  // namespace korvix::shell
