// The app's event loop as its asynchronous code sees it.
//
// Namespace korvix::async. Every loop (QtExecutor in the app, VirtualExecutor in tests) makes
// itself the current executor of the thread that constructs it for as long as it lives, and
// restores the previous one when it goes. Awaiters find the loop through Executor::current() of
// the thread they run on; nothing is process-wide, so two tests never share a loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/async/unique_function.h"

namespace korvix::async {

using Callback = UniqueFunction<void()>;

// Names one timer of one executor; a default-constructed id names none.
struct TimerId {
  uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(TimerId a, TimerId b) { return a.value == b.value; }
};

class Executor;

// A handle for posting to a loop from any thread that may outlive the loop: once the loop is
// gone, post() refuses and the work is destroyed on the caller's thread.
class RemotePoster {
 public:
  bool post(Callback fn);

 private:
  friend class Executor;
  std::mutex mu_;
  Executor* target_ = nullptr;
};

class Executor {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;
  using WallClock = std::chrono::system_clock;

  Executor();
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `fn` on the loop thread after the work posted before it. Safe from any thread; this is
  // how replies from native threads reach the loop.
  virtual void post(Callback fn) = 0;
  // Runs `fn` on the loop thread once `delay` has passed. Loop thread only.
  virtual TimerId postAfter(Duration delay, Callback fn) = 0;
  // Removes a timer that has not fired; true when it was still pending. Loop thread only.
  virtual bool cancel(TimerId id) = 0;
  // The loop's monotonic time, and its wall-clock time.
  virtual TimePoint now() const = 0;
  virtual WallClock::time_point wallNow() const = 0;

  // The poster that stays safe to use after this executor has gone.
  std::shared_ptr<RemotePoster> remote() const { return remote_; }

  // The executor of the calling thread's loop, or null.
  static Executor* current();
  // The executor of the calling thread's loop; throws StateError when the thread has none.
  static Executor& require();

 protected:
  // Called by the concrete executor first thing in its destructor, before its queue goes, and
  // on the thread that constructed it: from then on remote posts are refused and the thread's
  // previous executor is current again.
  void retire();

 private:
  std::shared_ptr<RemotePoster> remote_;
  Executor* previous_ = nullptr;
  bool retired_ = false;
};

}  // namespace korvix::async
