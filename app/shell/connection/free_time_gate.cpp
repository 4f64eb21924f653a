/*
 * Runs two timers off the connection phase. The gate's timer renews itself and starts tick, which
 * takes a snapshot of the connection, sends the signal, applies the returned user record and
 * disconnects if that record forbids the connection. After the waits for the signal and the apply,
 * the snapshot is compared with the present connection, so an answer for an earlier one has no
 * effect. The elapsed counter is independent of the gate and publishes whole seconds.
 */
#include "app/shell/connection/free_time_gate.h"

#include "app/async/combinators.h"

namespace korvix::shell {

bool signalStillOwnsConnection(const ConnectionSnapshot& now, const ConnectionSnapshot& then) {
  // A snapshot without an op id never matches, so an answer for such a connection is not acted on.
  return now.phase == ShellConnectionPhase::connected && !then.opId.empty() &&
         now.opId == then.opId && now.activeNodeKey == then.activeNodeKey;
}

std::shared_ptr<FreeTimeSignalGate> FreeTimeSignalGate::create(FreeTimeGateDeps deps) {
  return std::shared_ptr<FreeTimeSignalGate>(new FreeTimeSignalGate(std::move(deps)));
}

FreeTimeSignalGate::~FreeTimeSignalGate() { stop(); }

void FreeTimeSignalGate::sync(ShellConnectionPhase phase) {
  if (disposed_ || phase != ShellConnectionPhase::connected) {
    stop();
    return;
  }
  // A timer already armed stays as it is; otherwise frequent syncs would keep pushing the signal
  // back.
  if (!timer_) schedule();
}

void FreeTimeSignalGate::schedule() {
  std::weak_ptr<FreeTimeSignalGate> weak = weak_from_this();
  timer_ = deps_.executor.postAfter(kPeriod, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_.reset();
    self->schedule();  // periodic: the next expiry is due whatever this tick does
    async::detach(tick(self), [](std::exception_ptr) {});
  });
}

void FreeTimeSignalGate::stop() {
  if (timer_) {
    deps_.executor.cancel(*timer_);
    timer_.reset();
  }
}

void FreeTimeSignalGate::dispose() {
  disposed_ = true;
  stop();
}

async::Task<void> FreeTimeSignalGate::tick(std::shared_ptr<FreeTimeSignalGate> self) {
  if (self->disposed_ || self->tickRunning_) co_return;
  const ConnectionSnapshot then = self->deps_.connection();
  if (then.phase != ShellConnectionPhase::connected) {
    self->stop();
    co_return;
  }
  std::string key = then.activeNodeKey;
  if (key.empty()) {
    if (auto node = self->deps_.selectedNode()) key = node->key;
  }
  if (key.empty()) co_return;

  self->tickRunning_ = true;
  // Lowers the flag on every way out of the coroutine, exceptions included; a flag left up would
  // silence all later ticks.
  struct Clear {
    FreeTimeSignalGate* gate;
    ~Clear() { gate->tickRunning_ = false; }
  } clear{self.get()};

  // Refers to locals of this coroutine, so it may be called only until tick finishes.
  auto owns = [&self, &then] {
    return !self->disposed_ && signalStillOwnsConnection(self->deps_.connection(), then);
  };
  std::shared_ptr<const business::UserSession> user;
  try {
    user = co_await self->deps_.signal(key);
  } catch (const std::exception&) {
    co_return;  // the next tick tries again
  }
  if (!owns()) co_return;
  bool applied = false;
  try {
    async::Task<bool> applying = self->deps_.applySessionUser(user, owns);
    applied = co_await applying;
  } catch (const std::exception&) {
    co_return;
  }
  // Applying the record is a wait too, so ownership is asked again before anything is stopped.
  if (!applied || !user || !owns()) co_return;

  std::optional<SignalStopReason> reason;
  // The general ban comes first: allowConnect 0 on a type 1 node without VIP gives notAllowed. The
  // node rule applies only if the selected node is still the one signalled.
  if (user->allowConnect != 1) {
    reason = SignalStopReason::notAllowed;
  } else if (auto node = self->deps_.selectedNode();
             node && node->key == key && node->type == 1 && user->isVip != 1) {
    reason = SignalStopReason::vipNode;
  }
  if (!reason) co_return;
  bool stopped = false;
  try {
    stopped = co_await self->deps_.disconnectIfCurrent(then.opId);
  } catch (const std::exception&) {
    co_return;
  }
  if (stopped && !self->disposed_) self->deps_.onStopped(*reason);
}

void ConnectionElapsedController::syncPhase(ShellConnectionPhase phase) {
  if (phase == ShellConnectionPhase::connected) {
    // A repeated connected phase keeps the first start time.
    if (!startedAt_) startedAt_ = executor_.now();
    if (!timer_) scheduleTick();
    return;
  }
  if (timer_) executor_.cancel(*timer_);
  timer_.reset();
  startedAt_.reset();
  state_.set(std::chrono::seconds(0));
}

void ConnectionElapsedController::scheduleTick() {
  // A plain `this` is enough because the destructor cancels the timer.
  timer_ = executor_.postAfter(std::chrono::seconds(1), [this] {
    timer_.reset();
    if (!startedAt_) return;
    // The cast cuts off fractions: 1999 ms shows as 1 second.
    auto up = std::chrono::duration_cast<std::chrono::seconds>(executor_.now() - *startedAt_);
    state_.set(up < std::chrono::seconds(0) ? std::chrono::seconds(0) : up);
    scheduleTick();
  });
}

void ConnectionElapsedController::dispose() {
  if (timer_) executor_.cancel(*timer_);
  timer_.reset();
}

}  // namespace korvix::shell
