// A counting semaphore for the loop: waiters get permits first come, first served.
#pragma once

#include <deque>

#include "app/async/task.h"

namespace korvix::async {

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(size_t permits) : available_(permits) {}

  // Completes once a permit is held by the caller.
  Task<void> acquire() {
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      return Task<void>::completed();
    }
    waiters_.emplace_back();
    return waiters_.back().task();
  }

  // Hands the permit to the longest waiter, or returns it to the pool.
  void release() {
    if (!waiters_.empty()) {
      Promise<void> next = std::move(waiters_.front());
      waiters_.pop_front();
      next.setValue();
      return;
    }
    ++available_;
  }

  size_t available() const { return available_; }
  size_t waiting() const { return waiters_.size(); }

 private:
  size_t available_;
  std::deque<Promise<void>> waiters_;
};

}  // namespace korvix::async
