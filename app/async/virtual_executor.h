// A loop in virtual time for tests: nothing runs until the test drives it, and time moves only
// when the test advances it, so every timer of the app is tested without sleeping.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/async/executor.h"

namespace korvix::async {

class VirtualExecutor final : public Executor {
 public:
  // Virtual time starts at an arbitrary fixed point; wall time at `wallStart`.
  explicit VirtualExecutor(
      WallClock::time_point wallStart = WallClock::time_point(std::chrono::seconds(1'800'000'000)));
  // Destroys the work still queued (suspended coroutines in it are destroyed with it), on the
  // constructing thread.
  ~VirtualExecutor() override;

  void post(Callback fn) override;
  TimerId postAfter(Duration delay, Callback fn) override;
  bool cancel(TimerId id) override;
  TimePoint now() const override { return now_; }
  WallClock::time_point wallNow() const override { return wallStart_ + (now_ - start_); }

  // Runs posted work and the timers due now until nothing is left to run at this instant;
  // returns how many callbacks ran.
  size_t runUntilIdle();
  // Moves time forward by `d`, running every timer on the way at its due time, in due order
  // (timers due at the same time in the order they were set).
  size_t advance(Duration d);
  // Moves time to the next pending timer and runs what is due then; false when there is none.
  bool advanceToNextTimer();

  // Blocks the calling thread until work has been posted (from any thread) or `limit` passes;
  // for tests whose replies come from real threads.
  bool waitForPost(std::chrono::milliseconds limit);

  bool hasPendingTimer() const { return !timers_.empty(); }
  std::optional<TimePoint> nextTimerDue() const;
  size_t pendingTimers() const { return timers_.size(); }
  // How far virtual time has moved since construction.
  Duration elapsed() const { return now_ - start_; }

 private:
  bool runOnePosted();
  bool runOneDueTimer();

  const TimePoint start_;
  TimePoint now_;
  const WallClock::time_point wallStart_;

  mutable std::mutex mu_;
  std::condition_variable posted_;
  std::deque<Callback> queue_;

  uint64_t nextTimer_ = 1;
  // Keyed by (due, id): due order first, then the order in which timers were set.
  std::map<std::pair<TimePoint, uint64_t>, Callback> timers_;
  std::map<uint64_t, TimePoint> timerDue_;
};

}  // namespace korvix::async
