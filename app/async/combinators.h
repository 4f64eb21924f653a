// Waiting on time and on several tasks, and running a task without awaiting it.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"

namespace korvix::async {

// Completes after `d` on the calling thread's loop (or on `executor`).
inline Task<void> sleep(Executor& executor, Executor::Duration d) {
  Promise<void> p;
  Task<void> t = p.task();
  executor.postAfter(d, [p = std::move(p)]() mutable { p.setValue(); });
  return t;
}
inline Task<void> sleep(Executor::Duration d) { return sleep(Executor::require(), d); }

namespace detail {
template <class E>
bool holds(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

template <class T>
void forwardOutcome(const Task<T>& from, Promise<T>& to) {
  if (from.failed()) {
    to.setError(from.error());
  } else if constexpr (std::is_void_v<T>) {
    to.setValue();
  } else {
    to.setValue(from.result());
  }
}
}  // namespace detail

// The outcome of `task` when it completes within `limit`, else a TimeoutError with `message`.
// The task is not stopped: it keeps running and its late result is dropped.
template <class T>
Task<T> withTimeout(Task<T> task, Executor::Duration limit, std::string message = "timed out") {
  Executor& executor = Executor::require();
  auto race = std::make_shared<Promise<T>>();
  Task<T> result = race->task();
  TimerId timer = executor.postAfter(
      limit, [race, message = std::move(message)]() { race->fail(TimeoutError(message)); });
  Executor* ex = &executor;
  task.onDone(executor, [race, task, timer, ex]() {
    if (race->completed()) return;
    ex->cancel(timer);
    detail::forwardOutcome(task, *race);
  });
  return result;
}

// All values, in input order, once every task has completed. When any failed, the failure of
// the first failed task in input order is raised (after all have completed).
template <class T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  std::vector<T> values;
  values.reserve(tasks.size());
  std::exception_ptr first;
  for (auto& t : tasks) {
    try {
      T v = co_await t;
      values.push_back(std::move(v));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
  co_return values;
}

inline Task<void> whenAll(std::vector<Task<void>> tasks) {
  std::exception_ptr first;
  for (auto& t : tasks) {
    try {
      co_await t;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// A task that completes when `task` does and never fails.
template <class T>
Task<void> settled(Task<T> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

// What a task ended with: its value, or the error it failed with. `outcomeOf` awaits a task and
// hands back its outcome without throwing, so that a caller that goes on after a failure keeps
// the error (to log it, to branch on its kind, to raise it later) instead of a bare flag.
template <class T>
class Outcome {
 public:
  static Outcome of(T value) { return Outcome(std::move(value), nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, error); }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T valueOr(T fallback) && { return ok() ? std::move(*value_) : std::move(fallback); }
  std::exception_ptr error() const { return error_; }
  // Raises the error again, if there was one.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }
  // Whether the error is an `E` (or derives from it).
  template <class E>
  bool failedWith() const {
    return error_ && detail::holds<E>(error_);
  }

 private:
  Outcome(std::optional<T> value, std::exception_ptr error)
      : value_(std::move(value)), error_(error) {}
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class Outcome<void> {
 public:
  static Outcome of() { return Outcome(nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(error); }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  std::exception_ptr error() const { return error_; }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }
  template <class E>
  bool failedWith() const {
    return error_ && detail::holds<E>(error_);
  }

 private:
  explicit Outcome(std::exception_ptr error) : error_(error) {}
  std::exception_ptr error_;
};

// Completes when `task` does, with its outcome; never fails.
template <class T>
Task<Outcome<T>> outcomeOf(Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return Outcome<void>::of();
    } else {
      T value = co_await task;
      co_return Outcome<T>::of(std::move(value));
    }
  } catch (...) {
    co_return Outcome<T>::failure(std::current_exception());
  }
}

using ErrorSink = std::function<void(std::exception_ptr)>;

// Lets `task` run on without anyone awaiting it; its failure, if any, goes to `sink`.
template <class T>
void detach(Task<T> task, ErrorSink sink) {
  task.onDone([task, sink = std::move(sink)]() {
    if (task.failed() && sink) sink(task.error());
  });
}

}  // namespace korvix::async
