// Driving tasks to completion in virtual time, for tests.
#pragma once

#include <chrono>
#include <type_traits>

#include "app/async/errors.h"
#include "app/async/task.h"
#include "app/async/virtual_executor.h"

namespace korvix::async {

struct RunOptions {
  // How far virtual time may move before giving up.
  Executor::Duration virtualLimit = std::chrono::hours(24);
  // How long to wait in real time for posts from other threads when nothing else can run.
  std::chrono::milliseconds externalWait{0};
};

// Runs the loop (moving virtual time from timer to timer) until `task` completes, then returns
// a copy of its value or rethrows its error. Throws StateError when the task cannot complete: no
// work left, no timer within the limit and no post from another thread in time.
template <class T>
T runToCompletion(VirtualExecutor& executor, const Task<T>& task, RunOptions options = {}) {
  const auto deadline = executor.now() + options.virtualLimit;
  for (;;) {
    executor.runUntilIdle();
    if (task.done()) {
      if constexpr (std::is_void_v<T>) {
        task.result();
        return;
      } else {
        return task.result();
      }
    }
    auto next = executor.nextTimerDue();
    if (next && *next <= deadline) {
      executor.advanceToNextTimer();
      continue;
    }
    if (options.externalWait.count() > 0 && executor.waitForPost(options.externalWait)) continue;
    throw StateError("task did not complete");
  }
}

}  // namespace korvix::async
