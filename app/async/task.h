// Task<T>: the result of asynchronous work on the app's loop; Promise<T>: its completer.
//
// A task is eager: a coroutine returning Task<T> runs at once until its first suspension. Any
// number of awaiters (and onDone callbacks) may wait for one task; each gets a copy of the value
// or the stored exception. Waiters are always resumed through the executor of the thread they
// awaited on, never inline from the code that completes the task, so completing a task never
// runs someone else's continuation on the completer's stack or thread.
//
// Tasks, promises and awaiting belong to the loop thread; other threads reach the loop with
// Executor::post.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/async/errors.h"
#include "app/async/executor.h"

namespace korvix::async {

template <class T = void>
class Task;
template <class T = void>
class Promise;

namespace detail {

// Owns a suspended coroutine until it is resumed; dropped unresumed (its loop shut down), it
// destroys the coroutine, which fails that coroutine's own task with CancelledError.
class Resumer {
 public:
  explicit Resumer(std::coroutine_handle<> h) : h_(h) {}
  Resumer(Resumer&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Resumer& operator=(Resumer&&) = delete;
  ~Resumer() {
    if (h_) h_.destroy();
  }
  void operator()() { std::exchange(h_, {}).resume(); }

 private:
  std::coroutine_handle<> h_;
};

class TaskStateBase {
 public:
  bool done() const { return done_; }
  bool failed() const { return done_ && error_ != nullptr; }
  std::exception_ptr error() const { return error_; }

  // `fn` runs on `poster`'s loop once the task is done (posted at once when it already is).
  void addWaiter(std::shared_ptr<RemotePoster> poster, Callback fn) {
    if (done_) {
      poster->post(std::move(fn));
      return;
    }
    waiters_.push_back(Waiter{std::move(poster), std::move(fn)});
  }

  void setError(std::exception_ptr e) {
    if (done_) return;
    error_ = std::move(e);
    finish();
  }

 protected:
  void finish() {
    done_ = true;
    std::vector<Waiter> waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w.poster->post(std::move(w.fn));
  }
  void rethrowIfFailed() const {
    if (!done_) throw StateError("task has not completed");
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Waiter {
    std::shared_ptr<RemotePoster> poster;
    Callback fn;
  };
  bool done_ = false;
  std::exception_ptr error_;
  std::vector<Waiter> waiters_;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  void setValue(T v) {
    if (done()) return;
    value_.emplace(std::move(v));
    finish();
  }
  const T& get() const {
    rethrowIfFailed();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {
 public:
  void setValue() {
    if (done()) return;
    finish();
  }
  void get() const { rethrowIfFailed(); }
};

template <class T>
struct TaskPromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  Task<T> get_return_object() { return Task<T>(state); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->setError(std::current_exception()); }
  ~TaskPromiseBase() {
    if (!state->done()) {
      state->setError(std::make_exception_ptr(CancelledError("work abandoned before completing")));
    }
  }
};

template <class T>
struct TaskPromise : TaskPromiseBase<T> {
  template <class U>
  void return_value(U&& v) {
    this->state->setValue(T(std::forward<U>(v)));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
  void return_void() { state->setValue(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  // An empty task: awaiting it fails with StateError.
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool done() const { return state_ && state_->done(); }
  bool failed() const { return state_ && state_->failed(); }
  std::exception_ptr error() const { return state_ ? state_->error() : nullptr; }
  // The value of a completed task; rethrows its exception; StateError while it is pending. A
  // temporary task gives a copy, so the value never outlives its state.
  decltype(auto) result() const& {
    if (!state_) throw StateError("empty task");
    return state_->get();
  }
  auto result() const&& {
    if (!state_) throw StateError("empty task");
    if constexpr (std::is_void_v<T>) {
      state_->get();
    } else {
      return T(state_->get());
    }
  }
  // Whether both name the same piece of work.
  bool sameAs(const Task& other) const { return state_ == other.state_; }

  // Runs `fn` on the calling thread's loop (or on `executor`) once the task is done.
  void onDone(Callback fn) const { onDone(Executor::require(), std::move(fn)); }
  void onDone(Executor& executor, Callback fn) const {
    if (!state_) throw StateError("empty task");
    state_->addWaiter(executor.remote(), std::move(fn));
  }

  struct Awaiter {
    std::shared_ptr<detail::TaskState<T>> state;
    bool await_ready() const noexcept { return !state || state->done(); }
    void await_suspend(std::coroutine_handle<> h) {
      // Found before the resumer owns `h`: without a loop the coroutine must get the error,
      // not be destroyed.
      std::shared_ptr<RemotePoster> poster = Executor::require().remote();
      state->addWaiter(std::move(poster), detail::Resumer(h));
    }
    T await_resume() const {
      if (!state) throw StateError("empty task");
      if constexpr (std::is_void_v<T>) {
        state->get();
      } else {
        return state->get();
      }
    }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

  template <class U = T>
  requires(!std::is_void_v<U>) static Task fromValue(U v) {
    auto s = std::make_shared<detail::TaskState<T>>();
    s->setValue(std::move(v));
    return Task(std::move(s));
  }
  template <class U = T>
  requires std::is_void_v<U>
  static Task completed() {
    auto s = std::make_shared<detail::TaskState<void>>();
    s->setValue();
    return Task(std::move(s));
  }
  static Task fromError(std::exception_ptr e) {
    auto s = std::make_shared<detail::TaskState<T>>();
    s->setError(std::move(e));
    return Task(std::move(s));
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Completes one task. Move-only; dropped before completing, it fails the task with
// BrokenPromise, so a forgotten completer never leaves an awaiter hanging.
template <class T>
class Promise {
 public:
  Promise() : state_(std::make_shared<detail::TaskState<T>>()) {}
  Promise(Promise&& o) noexcept = default;
  Promise& operator=(Promise&& o) noexcept {
    if (this != &o) {
      breakIfPending();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() { breakIfPending(); }

  Task<T> task() const { return Task<T>(state_); }
  bool completed() const { return !state_ || state_->done(); }

  // Only the first completion counts.
  template <class... U>
  void setValue(U&&... v) {
    if (state_) state_->setValue(std::forward<U>(v)...);
  }
  void setError(std::exception_ptr e) {
    if (state_) state_->setError(std::move(e));
  }
  template <class E>
  void fail(E e) {
    setError(std::make_exception_ptr(std::move(e)));
  }

 private:
  void breakIfPending() {
    if (state_ && !state_->done()) state_->setError(std::make_exception_ptr(BrokenPromise()));
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace korvix::async
