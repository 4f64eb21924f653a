/*
 * Runs callbacks on a Qt event loop. post() queues under the mutex and keeps at most one wake-up
 * outstanding, which drain() answers by running the whole batch; timers are single-shot QTimers
 * that fire() looks up by id. Callbacks are run and destroyed outside the lock, because they may
 * post or cancel in turn.
 */
#include "app/async/qt/qt_executor.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>

namespace korvix::async {

QtExecutor::QtExecutor() : context_(new QObject) {}

QtExecutor::~QtExecutor() {
  retire();
  std::deque<Callback> queued;
  std::map<uint64_t, std::pair<QTimer*, Callback>> timers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued.swap(queue_);
    timers.swap(timers_);
  }
  delete context_;  // takes the timers and any queued wake-up with it
  context_ = nullptr;
  // Destroying the work can queue more; nothing runs it any more.
  while (!queued.empty() || !timers.empty()) {
    queued.clear();
    timers.clear();
    std::lock_guard<std::mutex> lock(mu_);
    queued.swap(queue_);
  }
}

void QtExecutor::post(Callback fn) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    if (!wakeQueued_) wakeQueued_ = wake = true;
  }
  // One wake-up drains everything queued so far, which keeps the posting order across threads.
  if (wake)
    QMetaObject::invokeMethod(
        context_, [this] { drain(); }, Qt::QueuedConnection);
}

void QtExecutor::drain() {
  std::deque<Callback> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(queue_);
    // Reset under the same lock as the swap, so a post made while the batch runs queues a new
    // wake-up and waits for a later drain.
    wakeQueued_ = false;
  }
  for (auto& fn : batch) fn();
}

TimerId QtExecutor::postAfter(Duration delay, Callback fn) {
  const uint64_t id = nextTimer_++;
  // Rounds up so that a fraction is not cut off: 1.2 ms becomes 2 ms. Negative delays become 0
  // below.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  if (ms < 0) ms = 0;
  auto* timer = new QTimer(context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_, [this, id] { fire(id); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    timers_.emplace(id, std::make_pair(timer, std::move(fn)));
  }
  timer->start(static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms));
  return TimerId{id};
}

void QtExecutor::fire(uint64_t id) {
  Callback fn;
  QTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = it->second.first;
    fn = std::move(it->second.second);
    timers_.erase(it);
  }
  // The timer is still emitting its timeout signal here, so it cannot be deleted directly.
  timer->deleteLater();
  fn();
}

bool QtExecutor::cancel(TimerId id) {
  Callback dropped;
  QTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = timers_.find(id.value);
    if (it == timers_.end()) return false;
    timer = it->second.first;
    dropped = std::move(it->second.second);
    timers_.erase(it);
  }
  timer->stop();
  timer->deleteLater();
  return true;
}

}  // namespace korvix::async
