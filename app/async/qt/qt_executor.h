// The app's executor on the Qt event loop: posted work runs as queued invocations on the thread
// that created the executor, timers are QTimers there.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <map>
#include <mutex>

#include "app/async/executor.h"

class QTimer;

namespace korvix::async {

class QtExecutor final : public Executor {
 public:
  // Create on the thread whose Qt event loop runs the app (after QCoreApplication exists).
  QtExecutor();
  // Drops queued work and pending timers; on the creating thread.
  ~QtExecutor() override;

  void post(Callback fn) override;
  TimerId postAfter(Duration delay, Callback fn) override;
  bool cancel(TimerId id) override;
  TimePoint now() const override { return Clock::now(); }
  WallClock::time_point wallNow() const override { return WallClock::now(); }

 private:
  void drain();
  void fire(uint64_t id);

  // Owns the timers and receives the queued wake-ups; a wake-up queued after it is gone is
  // dropped by Qt.
  QObject* context_;
  std::mutex mu_;
  std::deque<Callback> queue_;
  bool wakeQueued_ = false;
  uint64_t nextTimer_ = 1;
  std::map<uint64_t, std::pair<QTimer*, Callback>> timers_;
};

}  // namespace korvix::async
