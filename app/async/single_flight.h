// Sharing one running piece of work among callers that ask for it while it runs.
#pragma once

#include <memory>
#include <optional>

#include "app/async/serial_queue.h"
#include "app/async/task.h"

namespace korvix::async {

// While the work started by run() is pending, later calls get that same task instead of
// starting it again. Once it has completed, the next call starts fresh work.
template <class T>
class SingleFlight {
 public:
  SingleFlight() : impl_(std::make_shared<Impl>()) {}

  // `action` is a callable returning Task<T>.
  template <class F>
  Task<T> run(F action) {
    if (impl_->slot && !impl_->slot->done()) return *impl_->slot;
    Task<T> t;
    try {
      t = action();
    } catch (...) {
      // An action that throws before giving a task fails only this call.
      return Task<T>::fromError(std::current_exception());
    }
    impl_->slot = t;
    std::weak_ptr<Impl> weak = impl_;
    t.onDone([weak, t]() {
      auto impl = weak.lock();
      // A clear() or a newer run may have replaced the slot meanwhile; that work stays.
      if (impl && impl->slot && impl->slot->sameAs(t)) impl->slot.reset();
    });
    return t;
  }

  // Forgets the pending work: the next caller starts new work; the old work runs on for those
  // already waiting on it.
  void clear() { impl_->slot.reset(); }
  bool running() const { return impl_->slot && !impl_->slot->done(); }

 private:
  struct Impl {
    std::optional<Task<T>> slot;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvix::async
