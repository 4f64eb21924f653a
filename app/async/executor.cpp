/*
 * Links the executors of each thread through previous_, and lets other threads post to a loop
 * until it retires.
 */
#include "app/async/executor.h"

#include "app/async/errors.h"

namespace korvix::async {
namespace {
thread_local Executor* t_current = nullptr;
}  // namespace

bool RemotePoster::post(Callback fn) {
  // Held through the forwarded post, so retire() cannot clear target_, and destruction cannot go
  // on, while another thread is still using the loop.
  std::lock_guard<std::mutex> lock(mu_);
  if (!target_) return false;
  target_->post(std::move(fn));
  return true;
}

Executor::Executor() : remote_(std::make_shared<RemotePoster>()), previous_(t_current) {
  remote_->target_ = this;
  t_current = this;
}

Executor::~Executor() { retire(); }

void Executor::retire() {
  if (retired_) return;
  retired_ = true;
  {
    std::lock_guard<std::mutex> lock(remote_->mu_);
    remote_->target_ = nullptr;
  }
  if (t_current == this) t_current = previous_;
}

Executor* Executor::current() { return t_current; }

Executor& Executor::require() {
  if (!t_current) throw StateError("no event loop on this thread");
  return *t_current;
}

}  // namespace korvix::async
