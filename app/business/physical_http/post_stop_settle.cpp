/*
 * Holds callers back after an engine stop by means of one state block that all copies of the gate
 * share. mark() records a stop; consume() then passes at once, joins the settle in flight or
 * starts one and publishes its task for later callers. A settle repeats its drain until no new
 * stop came in meanwhile, and only then clears the pending flag. Each coroutine holds the state
 * block by value, so the block outlives the gate copy that started it.
 */
#include "app/business/physical_http/post_stop_settle.h"

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::business {

using async::Executor;
using async::Promise;
using async::Task;

namespace {

bool stillCurrent(const SettleOptions& options) {
  return !options.isCurrent || options.isCurrent();
}

}  // namespace

WindowsPostStopSettle::WindowsPostStopSettle() : impl_(std::make_shared<Impl>()) {}

void WindowsPostStopSettle::mark() {
  impl_->pending = true;
  // The flag alone can't show a second stop, since it is already set; the changed number is what
  // tells a running settle to drain again.
  ++impl_->generation;
}

Task<bool> WindowsPostStopSettle::consume(SettleOptions options) {
  return consumeLoop(impl_, std::move(options));
}

Task<bool> WindowsPostStopSettle::consumeLoop(std::shared_ptr<Impl> impl, SettleOptions options) {
  // A stop marked while the gate is off stays pending, so switching the gate on makes the next
  // caller settle.
  if (!impl->enabled) co_return stillCurrent(options);
  for (;;) {
    if (!impl->pending && !impl->inFlight) co_return stillCurrent(options);
    if (impl->inFlight) {
      // Someone else's settle runs: wait for it rather than poll the engine a second time.
      Task<bool> running = *impl->inFlight;
      const bool settled = co_await running;
      if (!stillCurrent(options)) co_return false;
      // False means the starter gave up, not this caller: go round again and start a settle or
      // join a newer one.
      if (settled && !impl->pending && !impl->inFlight) co_return true;
      continue;
    }
    Promise<bool> completion;
    const uint64_t id = impl->nextSettleId++;
    // Published before the settle runs, so a caller that arrives while it is suspended finds it
    // and waits.
    impl->inFlight = completion.task();
    impl->inFlightId = id;
    Task<bool> settle = runSettle(impl, options, std::move(completion), id);
    const bool settled = co_await settle;
    co_return settled;
  }
}

Task<bool> WindowsPostStopSettle::runSettle(std::shared_ptr<Impl> impl, SettleOptions options,
                                            Promise<bool> completion, uint64_t id) {
  // Runs before the promise is completed, so a waiter that resumes doesn't find this finished
  // settle still in flight.
  auto finish = [&impl, id]() {
    if (impl->inFlightId == id) {
      impl->inFlight.reset();
      impl->inFlightId = 0;
    }
  };
  for (;;) {
    // Example: the drain starts at generation 1 and a stop raises it to 2; the numbers differ
    // afterwards, so the flag stays set and another drain follows.
    const uint64_t before = impl->generation;
    Task<bool> drained = drain(impl, options);
    const async::Outcome<bool> ok = co_await async::outcomeOf(std::move(drained));
    if (!ok) {
      finish();
      completion.setError(ok.error());
      ok.rethrow();
    }
    if (!ok.value()) {
      // The stop stays pending: the next caller starts a settle of its own.
      finish();
      completion.setValue(false);
      co_return false;
    }
    if (impl->generation == before) {
      impl->pending = false;
      finish();
      completion.setValue(true);
      co_return true;
    }
    // Another stop was marked during the drain: it needs a drain of its own.
  }
}

Task<bool> WindowsPostStopSettle::drain(std::shared_ptr<Impl> impl, SettleOptions options) {
  if (!stillCurrent(options)) co_return false;
  Executor& ex = Executor::require();
  const Executor::TimePoint deadline = ex.now() + kPollDeadline;
  const char* reason = "idle";
  while (impl->statusProbe) {
    if (ex.now() >= deadline) break;
    if (!stillCurrent(options)) co_return false;
    // A probe that never answers must not hold the gate past its deadline.
    Task<std::string> probe =
        async::withTimeout(impl->statusProbe(), deadline - ex.now(), "engine status timed out");
    const async::Outcome<std::string> answer = co_await async::outcomeOf(std::move(probe));
    if (!answer) {
      // The time limit and a failed probe both arrive as errors; the clock tells them apart.
      // Either one ends the polling only, and the delay below still runs.
      reason = ex.now() >= deadline ? "timeout" : "status_error";
      break;
    }
    if (engine_wire::engineStateOf(answer.value()) == engine_wire::EngineState::idle) {
      reason = "idle";
      break;
    }
    co_await async::sleep(ex, kPollInterval);
    // Set ahead for the case that the deadline check at the top of the loop ends the polling.
    reason = "timeout";
  }
  if (!stillCurrent(options)) co_return false;
  if (options.onDiag) {
    options.onDiag(std::string("phase=windowsSettle reason=") + reason +
                   " ms=" + std::to_string(impl->delay.count()));
  }
  co_await async::sleep(ex, impl->delay);
  co_return stillCurrent(options);
}

}  // namespace korvix::business
