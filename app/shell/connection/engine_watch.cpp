/*
 * Polls the engine through a timer that renews itself, from sync to schedule to tick, and ends in
 * lost when the engine is gone. The op id ties these together: an answer counts only while opId_
 * still names the connection it was asked for, and clearing it ends the watch.
 */
#include "app/shell/connection/engine_watch.h"

#include "app/async/combinators.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::shell {

bool engineStateActive(const std::string& state) {
  // Text that names no known state gives an empty optional and counts as inactive.
  const std::optional<engine_wire::EngineState> s = engine_wire::engineStateOf(state);
  return s && (engine_wire::isLive(*s) || *s == engine_wire::EngineState::preparing);
}

std::shared_ptr<EngineWatch> EngineWatch::create(EngineWatchDeps deps) {
  return std::shared_ptr<EngineWatch>(new EngineWatch(std::move(deps)));
}

EngineWatch::~EngineWatch() { stop(); }

void EngineWatch::sync(const ShellConnectionState& record) {
  const std::string opId = record.opId.value_or("");
  const bool watch =
      !disposed_ && record.phase == ShellConnectionPhase::connected && !record.switching;
  if (!watch) {
    stop();
    opId_.reset();
    return;
  }
  // Repeated syncs for the same connection keep the running period and the miss count; restarting
  // each time could put the check off indefinitely.
  if (opId == opId_ && timer_) return;
  stop();
  opId_ = opId;
  misses_ = 0;
  schedule();
}

void EngineWatch::dispose() {
  disposed_ = true;
  stop();
  opId_.reset();
}

void EngineWatch::stop() {
  if (timer_) deps_.executor.cancel(*timer_);
  timer_.reset();
}

void EngineWatch::schedule() {
  std::weak_ptr<EngineWatch> weak = weak_from_this();
  timer_ = deps_.executor.postAfter(deps_.period, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_.reset();
    if (!self->opId_) return;
    // Renewed before tick starts, so that a loss found by tick cancels this new timer.
    self->schedule();
    // A status call still out (it may wait behind another engine command) is not doubled.
    if (!self->asking_) async::detach(tick(self, *self->opId_), [](std::exception_ptr) {});
  });
}

async::Task<void> EngineWatch::tick(std::shared_ptr<EngineWatch> self, std::string opId) {
  self->asking_ = true;
  async::Task<std::string> asked = self->deps_.status();
  async::Outcome<std::string> answer = co_await async::outcomeOf(std::move(asked));
  // Cleared before the stale check, or a dropped answer would block the polls of the next
  // connection.
  self->asking_ = false;
  // A failed call counts as a miss.
  std::optional<std::string> state;
  if (answer) state = std::move(answer).value();
  // The connection ended or changed while the call was out: its answer says nothing now.
  if (self->disposed_ || self->opId_ != opId) co_return;
  if (!state) {
    // Fail, answer, fail counts 1, 0, 1 and reports nothing; two failures in a row reach 2.
    if (++self->misses_ >= kMissesForLoss) self->lost(opId, "status_failed");
    co_return;
  }
  self->misses_ = 0;
  if (!engineStateActive(*state)) self->lost(opId, state->empty() ? "none" : *state);
}

void EngineWatch::lost(const std::string& opId, const std::string& why) {
  // The watch is cleared before the callback, which may lead to a new sync. The opId argument is
  // tick's own copy, so resetting the member does not affect it.
  stop();
  opId_.reset();
  if (deps_.onLost) deps_.onLost(opId, why);
}

}  // namespace korvix::shell
