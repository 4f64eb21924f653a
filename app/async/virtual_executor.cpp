/*
 * Runs posted callbacks and timers on a clock that moves only when told to. Posts wait in a queue
 * and timers in a map sorted by due time and id, with a second map from id to due time for
 * cancelling. The mutex guards these containers but is released before a callback runs or is
 * destroyed, since either may post again.
 */
#include "app/async/virtual_executor.h"

#include <optional>
#include <vector>

namespace korvix::async {

VirtualExecutor::VirtualExecutor(WallClock::time_point wallStart)
    : start_(TimePoint(std::chrono::hours(1000))), now_(start_), wallStart_(wallStart) {}

VirtualExecutor::~VirtualExecutor() {
  retire();
  // Destroying queued work can queue more (a destroyed coroutine fails the tasks awaiting it),
  // so keep destroying until nothing is left.
  for (;;) {
    std::deque<Callback> queued;
    std::map<std::pair<TimePoint, uint64_t>, Callback> timers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queued.swap(queue_);
      timers.swap(timers_);
      timerDue_.clear();
    }
    if (queued.empty() && timers.empty()) break;
    queued.clear();
    timers.clear();
  }
}

void VirtualExecutor::post(Callback fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

TimerId VirtualExecutor::postAfter(Duration delay, Callback fn) {
  if (delay < Duration::zero()) delay = Duration::zero();
  // The id counter and the clock are read without the lock, so timers must be set from the loop's
  // thread; post() is the entry for others.
  uint64_t id = nextTimer_++;
  TimePoint due = now_ + delay;
  std::lock_guard<std::mutex> lock(mu_);
  timers_.emplace(std::make_pair(due, id), std::move(fn));
  timerDue_.emplace(id, due);
  return TimerId{id};
}

bool VirtualExecutor::cancel(TimerId id) {
  Callback dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = timerDue_.find(id.value);
    // An id that has already run or been cancelled is no longer in the map and gives false.
    if (it == timerDue_.end()) return false;
    auto t = timers_.find(std::make_pair(it->second, id.value));
    dropped = std::move(t->second);
    timers_.erase(t);
    timerDue_.erase(it);
  }
  return true;  // `dropped` is destroyed outside the lock
}

bool VirtualExecutor::runOnePosted() {
  Callback fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  return true;
}

bool VirtualExecutor::runOneDueTimer() {
  Callback fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (timers_.empty() || timers_.begin()->first.first > now_) return false;
    auto it = timers_.begin();
    fn = std::move(it->second);
    // Forgotten before the call, so a timer that cancels itself while running gets false.
    timerDue_.erase(it->first.second);
    timers_.erase(it);
  }
  fn();
  return true;
}

size_t VirtualExecutor::runUntilIdle() {
  size_t ran = 0;
  for (;;) {
    // Posted work goes first: each due timer waits until the queue is empty, including posts made
    // by the timer before it.
    if (runOnePosted() || runOneDueTimer()) {
      ++ran;
      continue;
    }
    return ran;
  }
}

std::optional<Executor::TimePoint> VirtualExecutor::nextTimerDue() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

// With timers due at +5 and +12, advance(10) stops at +5, runs that one, and ends at +10 with the
// other pending. A timer of 3 set by the first callback is due at +8 and runs too.
size_t VirtualExecutor::advance(Duration d) {
  const TimePoint target = now_ + d;
  size_t ran = runUntilIdle();
  for (;;) {
    auto next = nextTimerDue();
    if (!next || *next > target) break;
    if (*next > now_) now_ = *next;
    ran += runUntilIdle();
  }
  now_ = target;
  return ran + runUntilIdle();
}

bool VirtualExecutor::advanceToNextTimer() {
  // Posted work may set a nearer timer, so it runs before the next due time is read.
  runUntilIdle();
  auto next = nextTimerDue();
  if (!next) return false;
  if (*next > now_) now_ = *next;
  runUntilIdle();
  return true;
}

bool VirtualExecutor::waitForPost(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return posted_.wait_for(lock, limit, [this] { return !queue_.empty(); });
}

}  // namespace korvix::async
